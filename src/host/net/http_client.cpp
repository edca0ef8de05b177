/*
 * Provides an HTTP client on libcurl whose transfers all run on one process-wide thread driving a
 * multi handle, while callers await results as asio coroutines. send and send_streaming call
 * transfer, which validates headers and then loops hop by hop. Each hop becomes a Job handed
 * through send_once to Transfer::submit; redirects are resolved in the coroutine, not by libcurl.
 * On the transfer thread, start configures an easy handle via configure, on_header and on_body
 * fill the Job's response, and finish completes the Job's done. Each HttpClientCore owns a share
 * handle for connections, DNS answers and TLS sessions, and passes it to that thread to clean up
 * when the core goes.
 */
#include "host/net/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <curl/curl.h>

#include "host/net/redirect.h"
#include "host/net/url.h"
#include "host/runtime/runtime.h"

namespace host {

namespace {

// ASCII-only case folding. ranges::equal also requires equal lengths, so "content-length" matches
// "Content-Length" but not "Content-Len".
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Only spaces and tabs are removed; CR and LF are stripped separately by on_header.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Header names may contain only digits, ASCII letters and the kExtra punctuation; an empty name
// fails.
bool is_token(std::string_view name) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

bool is_field_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would be read only up to
  // "\r\n".
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

using Outcome = Result<HttpResponse, HttpError>;
using Clock = std::chrono::steady_clock;

}  // namespace

namespace detail {

// Held as shared_ptr<const> by the client and by every Job. The settings and share therefore stay
// alive while a request is in flight, even after its HttpClient is gone.
struct HttpClientCore {
  explicit HttpClientCore(HttpClientSettings s);
  ~HttpClientCore();
  HttpClientCore(const HttpClientCore&) = delete;
  HttpClientCore& operator=(const HttpClientCore&) = delete;

  HttpClientSettings settings;
  // Connections, DNS answers and TLS sessions of this client. Touched only on the transfer
  // thread once the client has been made.
  CURLSH* share = nullptr;
};

}  // namespace detail

namespace {

// One request under way. Owned by the transfer thread from submission to completion.
struct Job {
  // Each hop of a redirect chain gets its own Job, sharing the client's core and the same chunk
  // callback.
  Job(std::shared_ptr<const detail::HttpClientCore> c, HttpRequest r, HttpChunkCallback cb)
      : core(std::move(c)), request(std::move(r)), on_chunk(std::move(cb)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // finish removes the handle from the multi handle before the Job is destroyed, so cleanup here
  // never touches a handle libcurl is still driving.
  ~Job() {
    if (easy != nullptr)
      curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  std::shared_ptr<const detail::HttpClientCore> core;
  HttpRequest request;
  HttpChunkCallback on_chunk;                 // empty: keep the body
  // Set once in transfer and copied to each hop's Job, so all hops share one total budget.
  std::optional<Clock::time_point> deadline;  // of the whole redirect chain
  bool at_first_origin = true;                // false: a redirect led to another origin
  detail::PostedCompletion<Outcome> done;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // Given to libcurl as CURLOPT_ERRORBUFFER; make_error prefers its text over the generic message
  // for the code.
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  bool in_head = false;       // between a status line and the blank line after it
  bool head_done = false;     // the final (non-interim, non-redirect) head has arrived
  bool redirected = false;    // a redirect's head has arrived instead
  bool redirect_cut = false;  // and the transfer was ended there, its body unread
  // Non-empty when on_chunk threw. make_error then reports it before anything else.
  std::string callback_error;
};

// The default headers, with each request header replacing a default header of its name.
HttpHeaders merged_headers(const HttpHeaders& defaults, const HttpHeaders& extra) {
  // Defaults come first, minus any whose name the request also sets, compared case-insensitively;
  // then all request headers in their order. For defaults {Accept: a, X: x} and request {accept:
  // b}, the result is {X: x, accept: b}.
  HttpHeaders out;
  for (const HttpHeader& h : defaults) {
    if (find_header(extra, h.name) == nullptr)
      out.push_back(h);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// libcurl calls this once per head line: the status line, each field line and the blank line
// ending the head. Returning anything but length ends the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  Job& job = *static_cast<Job*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new response: an interim one, one of a redirect chain, or the final one.
    job.response.headers.clear();
    job.in_head = true;
    job.head_done = false;
    job.redirected = false;
    return length;
  }
  // Lines after the blank line of the final head are trailers and are not recorded.
  if (!job.in_head)
    return length;  // trailers
  HttpHeaders& headers = job.response.headers;
  if (line.empty()) {
    job.in_head = false;
    long status = 0;
    curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim 1xx responses, such as 100 Continue, are skipped; the next status line starts over.
    if (status < 200)
      return length;
    job.response.status = static_cast<int>(status);
    char* url = nullptr;
    curl_easy_getinfo(job.easy, CURLINFO_EFFECTIVE_URL, &url);
    // Falls back to the requested URL if libcurl reports none.
    job.response.url = url != nullptr ? url : job.request.url;
    if (!is_redirect(static_cast<int>(status), find_header(headers, "Location"))) {
      job.head_done = true;
      return length;
    }
    job.redirected = true;
    // Only a declared length of exactly 0 lets the transfer finish normally. A missing or non-zero
    // length leads to the cut below.
    if (job.response.content_length() == uint64_t{0})
      return length;  // nothing to read: the connection can serve the next request
    // A redirect's body is never read: the transfer ends with its head, whatever follows.
    job.redirect_cut = true;
    // Returning 0 makes libcurl end the transfer with an error. finish checks redirect_cut first,
    // so the redirect head still comes back as the response.
    return 0;
  }
  // A line starting with whitespace continues the previous field; it is joined with one space.
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().value += ' ';
    headers.back().value += trim(line);
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return length;
  // The name is kept as sent; lookups fold case through find_header.
  headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Job& job = *static_cast<Job*>(user);
  const size_t length = size * count;
  // Drops bodies of interim or redirect responses, including a redirect whose empty body is read
  // to the end.
  if (!job.head_done)
    return length;  // the body of a response that is not the final one
  if (!job.on_chunk) {
    job.response.body.append(data, length);
    return length;
  }
  // Exceptions must not cross libcurl's C callbacks. The message is stored and returning 0 aborts
  // the transfer.
  try {
    job.on_chunk(job.response, std::string_view(data, length));
  } catch (const std::exception& e) {
    job.callback_error = e.what();
    return 0;
  } catch (...) {
    job.callback_error = "unknown exception";
    return 0;
  }
  return length;
}

// Installed only when the request has an abandoned check. A non-zero return aborts with
// CURLE_ABORTED_BY_CALLBACK, which make_error reports as abandoned.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Job& job = *static_cast<const Job*>(user);
  return job.request.abandoned() ? 1 : 0;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::TooManyRedirects;
    default:
      return HttpErrorKind::Other;
  }
}

// Also turns zero or negative values into 1. A deadline already passed when a hop starts, where
// deadline minus now is negative, gives a 1 ms limit instead of none.
long clamp_ms(std::chrono::milliseconds ms) {
  // 0 means "no time-out" to libcurl.
  return static_cast<long>(
      std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, std::numeric_limits<long>::max()));
}

// Sets the handle up for the job. Runs on the transfer thread.
CURLcode configure(Job& job) {
  // rc keeps the first failing option. Later calls of set are skipped, and that code is returned.
  CURL* e = job.easy;
  const HttpClientSettings& s = job.core->settings;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK)
      rc = curl_easy_setopt(e, option, value);
  };

  set(CURLOPT_ERRORBUFFER, job.error);
  set(CURLOPT_URL, job.request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by transfer(), one request each, so that each gets its own headers.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (s.accept_encoding)
    set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  if (s.connect_timeout)
    set(CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*s.connect_timeout));
  if (job.deadline) {
    set(CURLOPT_TIMEOUT_MS, clamp_ms(std::chrono::duration_cast<std::chrono::milliseconds>(
                                *job.deadline - Clock::now())));
  }
  // The request's stall timeout overrides the client's. Below 1 byte per second for that many
  // seconds aborts; a zero-second value is raised to 1 because 0 would disable the check.
  if (const auto stall = job.request.stall_timeout ? job.request.stall_timeout : s.stall_timeout) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<std::chrono::seconds::rep>(stall->count(), 1)));
  }
  if (!s.user_agent.empty())
    set(CURLOPT_USERAGENT, s.user_agent.c_str());
  // Headers of a proxy's CONNECT reply are not the server's.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (job.core->share != nullptr)
    set(CURLOPT_SHARE, job.core->share);

  for (const HttpHeader& h : merged_headers(s.default_headers, job.request.headers)) {
    // Credentials stay with the origin they were given for, as libcurl's own redirects do.
    if (!job.at_first_origin && (iequals(h.name, "Authorization") || iequals(h.name, "Cookie")))
      continue;
    // "Name;" sends an empty value; "Name:" would remove the header.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(job.header_list, line.c_str());
    if (next == nullptr)
      return CURLE_OUT_OF_MEMORY;
    job.header_list = next;
  }
  if (job.header_list != nullptr)
    set(CURLOPT_HTTPHEADER, job.header_list);

  // libcurl does not copy CURLOPT_POSTFIELDS. The pointer refers into job.request.body, which
  // lives as long as the Job and its handle.
  if (job.request.method == HttpMethod::Post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.request.body.size()));
    set(CURLOPT_POSTFIELDS, job.request.body.data());
  }

  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &job);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &job);
  if (job.request.abandoned) {
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &job);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  return rc;
}

// Precedence: a throwing chunk callback, then an abandon, then libcurl's code. head_received tells
// the caller whether the final head had arrived before the failure.
HttpError make_error(const Job& job, CURLcode code) {
  HttpError err;
  err.head_received = job.head_done;
  if (!job.callback_error.empty()) {
    err.message = "chunk callback failed: " + job.callback_error;
    return err;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    err.message = "abandoned by the caller";
    return err;
  }
  err.kind = kind_of(code);
  long os_errno = 0;
  // An OS-level ETIMEDOUT counts as a timeout even when libcurl reported, say, a connect failure.
  if (curl_easy_getinfo(job.easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK &&
      os_errno == ETIMEDOUT)
    err.kind = HttpErrorKind::Timeout;
  err.message = job.error[0] != '\0' ? std::string(job.error) : curl_easy_strerror(code);
  return err;
}

// The one transfer thread of the process and its multi handle.
class Transfer {
 public:
  // The first call anywhere runs curl_global_init and starts the thread; HttpClientCore's
  // constructor relies on this.
  static Transfer& get() {
    // Deliberately leaked: the thread runs until the process ends.
    static Transfer* const transfer = new Transfer();
    return *transfer;
  }

  // The wakeup interrupts curl_multi_poll, so the job starts at once instead of after up to a
  // second.
  void submit(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

  // Why transfers cannot run, or nullptr.
  const char* fault() const {
    if (global_init_ != CURLE_OK)
      return curl_easy_strerror(global_init_);
    return multi_ == nullptr ? "cannot create the transfer loop" : nullptr;
  }

  // Cleanup is deferred to the thread, after that loop pass has run its finish calls.
  void retire(CURLSH* share) {
    {
      std::lock_guard lock(mutex_);
      retired_.push_back(share);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Transfer() {
    global_init_ = curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { loop(); });
  }
  ~Transfer() = delete;

  // Queues are swapped out under the lock and processed without it, so submit and retire never
  // wait on transfers.
  void loop() {
    std::vector<std::unique_ptr<Job>> incoming;
    std::vector<CURLSH*> retired;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        incoming.swap(incoming_);
        retired.swap(retired_);
      }
      for (auto& job : incoming)
        start(std::move(job));
      incoming.clear();

      int running = 0;
      // All libcurl callbacks, and thus all Job state changes, happen inside this call on this
      // thread.
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE)
          finish(msg->easy_handle, msg->data.result);
      }

      // A client's last job is gone by now, so nothing uses its share any more.
      for (CURLSH* share : retired)
        curl_share_cleanup(share);
      retired.clear();

      // Sleeps until sockets are ready, a wakeup arrives or 1000 ms pass.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  // On any setup failure the job completes with an error immediately and is destroyed on return,
  // cleaning up its handle.
  void start(std::unique_ptr<Job> job) {
    job->easy = curl_easy_init();
    if (job->easy == nullptr) {
      fail(*job, "cannot create a transfer");
      return;
    }
    if (CURLcode rc = configure(*job); rc != CURLE_OK) {
      fail(*job, std::string("invalid request: ") + curl_easy_strerror(rc));
      return;
    }
    if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
      fail(*job, "cannot start the transfer");
      return;
    }
    CURL* easy = job->easy;
    // Keyed by the easy handle, which is all that finish receives from libcurl.
    active_.emplace(easy, std::move(job));
  }

  // redirect_cut is checked before the code because a cut transfer ends with a write error. A
  // transfer that succeeded with neither a final nor a redirect head reports "no response".
  void finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end())
      return;
    std::unique_ptr<Job> job = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    if (job->redirect_cut) {
      job->done.complete(std::move(job->response));
    } else if (code != CURLE_OK) {
      job->done.complete(unexpected(make_error(*job, code)));
    } else if (!job->head_done && !job->redirected) {
      fail(*job, "no response");
    } else {
      job->done.complete(std::move(job->response));
    }
  }

  static void fail(Job& job, std::string message) {
    job.done.complete(unexpected(HttpError{HttpErrorKind::Other, std::move(message)}));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> incoming_;
  std::vector<CURLSH*> retired_;
  CURLcode global_init_ = CURLE_OK;
  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<Job>> active_;  // transfer thread only
  std::thread thread_;
};

// Reports only the first offending header by name.
std::optional<HttpError> check_headers(const HttpHeaders& headers) {
  for (const HttpHeader& h : headers) {
    if (!is_token(h.name) || !is_field_value(h.value)) {
      return HttpError{HttpErrorKind::Other, "invalid request header: " + h.name};
    }
  }
  return std::nullopt;
}

// Submits one request, no redirect followed: a redirect's head comes back as the response.
auto send_once(std::unique_ptr<Job> job) {
  // The handler is stored in job->done before submission, so the transfer thread can complete it
  // however soon the transfer ends.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
      [job = std::move(job)](auto handler) mutable {
        job->done = detail::PostedCompletion<Outcome>(std::move(handler));
        Transfer::get().submit(std::move(job));
      },
      asio::use_awaitable);
}

void remove_header(HttpHeaders& headers, std::string_view name) {
  // Removes every header of that name, in any case.
  std::erase_if(headers, [&](const HttpHeader& h) { return iequals(h.name, name); });
}

// The request, and each request that a redirect asks for, until a response that is not a redirect.
asio::awaitable<Outcome> transfer(std::shared_ptr<const detail::HttpClientCore> core,
                                  HttpRequest request,
                                  HttpChunkCallback on_chunk) {
  // All three lists are validated before anything is sent, so a bad header fails the call without
  // any network activity.
  for (const HttpHeaders* headers : std::initializer_list<const HttpHeaders*>{
           &core->settings.default_headers, &request.headers, &request.same_origin_headers}) {
    if (auto bad = check_headers(*headers))
      co_return unexpected(*bad);
  }
  const HttpClientSettings& s = core->settings;
  std::optional<Clock::time_point> deadline;
  if (s.total_timeout)
    deadline = Clock::now() + *s.total_timeout;
  // Taken out of request so later hops do not carry them automatically; each hop adds them back
  // only while at the first origin.
  const HttpHeaders same_origin = std::exchange(request.same_origin_headers, {});
  std::optional<Origin> origin;  // of the first request

  for (int redirects = 0;; ++redirects) {
    auto at = Url::parse(request.url);
    if (redirects == 0 && at)
      origin = at->origin();
    // The first hop always counts as the first origin. Later hops qualify only if both URLs parsed
    // and the origins match.
    const bool at_first_origin = redirects == 0 || (at && origin && at->origin().same_as(*origin));
    // A copy per hop, so the same-origin headers never accumulate in request.
    HttpRequest hop = request;
    if (at_first_origin)
      hop.headers.insert(hop.headers.end(), same_origin.begin(), same_origin.end());
    auto job = std::make_unique<Job>(core, std::move(hop), on_chunk);
    job->deadline = deadline;
    job->at_first_origin = at_first_origin;
    auto outcome = co_await send_once(std::move(job));
    if (!outcome || !is_redirect(outcome->status, outcome->header("Location")))
      co_return outcome;
    // With max_redirects 2, redirects at hops 0 and 1 are followed; a third redirect response at
    // hop 2 fails.
    if (redirects >= s.max_redirects) {
      co_return unexpected(
          HttpError{HttpErrorKind::TooManyRedirects,
                    "more than " + std::to_string(s.max_redirects) + " redirects"});
    }
    auto from = Url::parse(outcome->url);
    if (!from) {
      co_return unexpected(
          HttpError{HttpErrorKind::Other, "cannot read the address " + outcome->url});
    }
    RedirectRules rules{.https_to_http = s.https_to_http_redirects};
    if (s.redirects_within_origin)
      rules.within = origin.value_or(Origin{});  // an unknown origin: no redirect is followed
    auto next = follow_redirect(*from, outcome->status, *outcome->header("Location"),
                                request.method == HttpMethod::Post, rules);
    if (!next)
      co_return unexpected(HttpError{HttpErrorKind::RefusedRedirect, std::move(next).error()});
    request.url = next->url.href();
    // A method change to GET drops the body and the headers describing it.
    if (next->becomes_get) {
      request.method = HttpMethod::Get;
      request.body.clear();
      for (std::string_view name :
           {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
        remove_header(request.headers, name);
    }
    // The Referer is recomputed for each hop. If referer_of yields nothing, the new request
    // carries none.
    if (s.referer_on_redirect) {
      remove_header(request.headers, "Referer");
      if (auto referer = referer_of(*from, next->url))
        request.headers.push_back({"Referer", std::move(*referer)});
    }
  }
}

}  // namespace

namespace detail {

HttpClientCore::HttpClientCore(HttpClientSettings s) : settings(std::move(s)) {
  // curl_share_init may only follow libcurl's global initialisation, which Transfer::get performs.
  Transfer::get();  // libcurl's global initialisation comes first
  share = curl_share_init();
  // A core without a share is left as is; build reports it as an error.
  if (share == nullptr)
    return;
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClientCore::~HttpClientCore() {
  // Jobs use the share on the transfer thread, so it is cleaned up there, not here.
  if (share != nullptr)
    Transfer::get().retire(share);
}

}  // namespace detail

// Returns the first match, as a pointer into headers valid while they are unchanged.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (iequals(h.name, name))
      return &h.value;
  }
  return nullptr;
}

// Accepts only plain decimal digits. Empty, signed, spaced or overflowing values give nullopt;
// "123" gives 123.
std::optional<uint64_t> HttpResponseHead::content_length() const {
  const std::string* text = header("Content-Length");
  if (text == nullptr || text->empty())
    return std::nullopt;
  uint64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Ensures n * 10 + digit does not exceed the uint64_t maximum before computing it.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

HttpClient::HttpClient(HttpClientSettings settings)
    : core_(std::make_shared<const detail::HttpClientCore>(std::move(settings))) {}

// Rejects bad default headers, a failed global init or multi handle, and a libcurl without TLS or
// without HTTP and HTTPS, before creating the core. The share check needs the core, so it comes
// last.
Result<HttpClient, std::string> HttpClient::build(HttpClientSettings settings) {
  if (auto bad = check_headers(settings.default_headers))
    return unexpected(std::move(bad->message));
  if (const char* fault = Transfer::get().fault())
    return unexpected("libcurl: " + std::string(fault));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if ((info->features & CURL_VERSION_SSL) == 0)
    return unexpected("libcurl " + std::string(info->version) + " has no TLS support");
  auto has_protocol = [info](std::string_view name) {
    for (const char* const* p = info->protocols; *p != nullptr; ++p) {
      if (name == *p)
        return true;
    }
    return false;
  };
  if (!has_protocol("http") || !has_protocol("https"))
    return unexpected("libcurl " + std::string(info->version) + " cannot speak HTTP and HTTPS");
  HttpClient client(std::move(settings));
  if (client.core_->share == nullptr)
    return unexpected(std::string("libcurl cannot share connections between requests"));
  return client;
}

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  // An empty callback makes on_body collect the whole body into the response.
  return transfer(core_, std::move(request), {});
}

asio::awaitable<Result<HttpResponseHead, HttpError>> HttpClient::send_streaming(
    HttpRequest request,
    HttpChunkCallback on_chunk) const {
  auto outcome = co_await transfer(core_, std::move(request), std::move(on_chunk));
  if (!outcome)
    co_return unexpected(std::move(outcome).error());
  // The body went to on_chunk, so only the head part of the response is returned.
  co_return static_cast<HttpResponseHead&&>(std::move(*outcome));
}

}  // namespace host
