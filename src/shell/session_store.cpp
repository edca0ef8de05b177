#include "shell/session_store.h"

#include <limits>
#include <utility>

#include "host/app/app.h"
#include "host/base/files.h"
#include "host/base/json.h"
#include "host/base/utf8.h"

namespace tivenza::shell {
namespace {

// Reads the events of one Session value; values nested below the top are skipped whatever
// their depth.
class SessionReader : public host::JsonEvents {
 public:
  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number(std::string_view text) override {
    std::optional<host::Json> n = host::json_number(text);
    if (n && n->is_number_integer() &&
        (n->is_number_unsigned() ? n->get<uint64_t>() <= uint64_t(INT64_MAX) : true)) {
      number_ = n->get<int64_t>();
      return scalar(Kind::Integer);
    }
    return scalar(Kind::Other);
  }
  bool string(std::string& s) override {
    string_ = &s;
    return scalar(Kind::String);
  }
  bool start_object() override { return open(false); }
  bool key(std::string& k) override {
    if (depth_ != 1)
      return true;
    field_ = k == "user_id"    ? Field::UserId
             : k == "sid"      ? Field::Sid
             : k == "username" ? Field::Username
                               : Field::None;
    if (field_ != Field::None && seen(field_))
      return false;  // a repeated member
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array() override { return open(true); }
  bool end_array() override { return close(); }

  std::optional<Session> result() const {
    if (!complete_)
      return std::nullopt;
    return session_;
  }

 private:
  enum class Kind { Integer, String, Other };
  enum class Field { None, UserId, Sid, Username };

  bool seen(Field f) const { return (seen_ & (1u << int(f))) != 0; }

  // A value at the top level of the session, for the field expected there.
  bool store(Kind kind) {
    if (field_ == Field::None)
      return true;
    const Field f = std::exchange(field_, Field::None);
    seen_ |= 1u << int(f);
    if (f == Field::UserId && kind == Kind::Integer) {
      session_.user_id = number_;
      return true;
    }
    if (f != Field::UserId && kind == Kind::String) {
      (f == Field::Sid ? session_.sid : session_.username) = *string_;
      return true;
    }
    return false;
  }

  bool scalar(Kind kind) {
    if (depth_ == 0)
      return false;
    if (depth_ > 1)
      return true;
    if (in_array_) {
      if (elements_ >= 3)
        return false;
      field_ = kArrayFields[elements_++];
    }
    return store(kind);
  }

  bool open(bool array) {
    if (depth_ == 0) {
      in_array_ = array;
    } else if (depth_ == 1) {
      if (in_array_)
        return false;  // every element is a scalar
      if (field_ != Field::None)
        return false;  // a member of the session holding an object or array
    }
    ++depth_;
    return true;
  }

  bool close() {
    if (--depth_ == 0)
      complete_ = in_array_ ? elements_ == 3 : seen_ == 0b1110;
    return depth_ != 0 || complete_;
  }

  static constexpr Field kArrayFields[3] = {Field::UserId, Field::Sid, Field::Username};

  int depth_ = 0;
  bool in_array_ = false;
  size_t elements_ = 0;
  Field field_ = Field::None;
  unsigned seen_ = 0;
  int64_t number_ = 0;
  std::string* string_ = nullptr;
  bool complete_ = false;
  Session session_;
};

}  // namespace

SessionPath session_file_in(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir)
    return std::nullopt;
  return *data_dir / kSessionFileName;
}

SessionPath session_file_path(const host::App& app) {
  auto dir = app.path().app_local_data_dir();
  if (!dir)
    return std::nullopt;
  return session_file_in(*dir);
}

std::string write_session(const Session& session) {
  host::Json j = host::Json::object();
  j["user_id"] = session.user_id;
  j["sid"] = session.sid;
  j["username"] = session.username;
  return host::write_json(j);
}

std::optional<Session> read_session(std::string_view text) {
  // Skipped values may nest to any depth: skipping keeps a byte per level and builds nothing.
  SessionReader reader;
  if (!host::read_json(text, reader, std::numeric_limits<size_t>::max()))
    return std::nullopt;
  return reader.result();
}

std::optional<Session> load_session(const SessionPath& path) {
  if (!path)
    return std::nullopt;
  // A file left readable by others is the user's alone from now on.
  auto text = host::read_private_file(*path);
  if (!text || !host::is_valid_utf8(*text))
    return std::nullopt;
  return read_session(*text);
}

bool save_session(const SessionPath& path, const Session& session) {
  if (!path)
    return false;
  if (host::make_private_folder(path->parent_path()) &&
      host::write_file_atomically(*path, write_session(session), 0600))
    return true;
  // A session that cannot be stored must not leave the previous account signed in.
  clear_session(path);
  return false;
}

void clear_session(const SessionPath& path) {
  if (!path)
    return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

std::optional<Session> SessionStore::load() const {
  std::lock_guard lock(mutex_);
  if (unsaved_)
    return unsaved_;
  return load_session(file_);
}

void SessionStore::save(const Session& session) {
  std::lock_guard lock(mutex_);
  if (save_session(file_, session))
    unsaved_.reset();
  else
    unsaved_ = session;
}

void SessionStore::clear() {
  std::lock_guard lock(mutex_);
  unsaved_.reset();
  clear_session(file_);
}

SessionStore& session_store(host::App& app) {
  if (SessionStore* store = app.try_state<SessionStore>())
    return *store;
  // Two first uses at once: manage keeps the first value.
  app.manage<SessionStore>(session_file_path(app));
  return *app.try_state<SessionStore>();
}

}  // namespace tivenza::shell
