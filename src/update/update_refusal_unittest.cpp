/*
 * Tests the handling of an update refusal, which is parsed from the installer's variable, turned
 * into French text for the user, held for an hour, and carried from the variable into the data
 * folder's file at start. The table tests run parse_refusal or refusal_text one row at a time.
 * Each row has a SCOPED_TRACE, so a failure names the row that broke. The last test reuses one
 * temporary data folder across successive take_refusal calls, so its steps depend on their order:
 * the first call writes the file that the second reads back.
 */
#include "update/update_refusal.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tivenza::update {
namespace {

TEST(UpdateRefusal, ReadsTheInstallersWordAndDropsWhatIsNotPlainText) {
  // Each row has one of three outcomes. It is accepted whole, or accepted with its detail emptied
  // (a line break, an invalid byte, 2000 characters), or rejected outright. Rejected rows are the
  // empty value, a value with no tab, the word "quatre" as version, a 40-character reason, and a
  // value of over 5000 characters even though its reason is fine.
  const struct {
    std::string value;
    std::optional<UpdateRefusal> refusal;
  } cases[] = {
      {"0.4.7\tbusy\t", UpdateRefusal{"0.4.7", "busy", "", 5}},
      {"0.4.7\tbusy", UpdateRefusal{"0.4.7", "busy", "", 5}},
      {"0.4.7\tsystem\tlibsodium23 libvlc5",
       UpdateRefusal{"0.4.7", "system", "libsodium23 libvlc5", 5}},
      {"0.4.7\treadonly\t/home/é/.local/lib",
       UpdateRefusal{"0.4.7", "readonly", "/home/é/.local/lib", 5}},
      // A detail with a line break or invalid UTF-8, or too long, is dropped; the reason stays.
      {"0.4.7\tspace\t/a\nb", UpdateRefusal{"0.4.7", "space", "", 5}},
      {"0.4.7\tspace\t\xff", UpdateRefusal{"0.4.7", "space", "", 5}},
      {"0.4.7\tspace\t" + std::string(2000, 'a'), UpdateRefusal{"0.4.7", "space", "", 5}},
      {"", std::nullopt},
      {"0.4.7", std::nullopt},
      {"quatre\tbusy\t", std::nullopt},
      {"0.4.7\t" + std::string(40, 'x') + "\t", std::nullopt},
      {"0.4.7\tbusy\t" + std::string(5000, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the first 60 characters name the row, so the 2000- and 5000-character rows stay short
    // in the failure output.
    SCOPED_TRACE(c.value.substr(0, 60));
    auto refusal = parse_refusal(c.value, 5);
    // ASSERT rather than EXPECT: when one side is empty and the other is not, the dereferences
    // below would read a missing value.
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
    if (!refusal)
      continue;
    EXPECT_EQ(refusal->version, c.refusal->version);
    EXPECT_EQ(refusal->reason, c.refusal->reason);
    EXPECT_EQ(refusal->detail, c.refusal->detail);
    // Every row parses with now = 5, so each accepted refusal must carry at = 5 whatever the row
    // says.
    EXPECT_EQ(refusal->at, 5);
  }
}

// Each known reason has its own sentence, and an unknown one ("inconnu") gets a general sentence.
// The detail appears only for reasons that use it. For "system" it appears only when the detail is
// package names alone, so the row with a shell separator gets the sentence without a command.
TEST(UpdateRefusal, SaysWhatToDoInFrench) {
  const struct {
    UpdateRefusal refusal;
    std::string text;
  } cases[] = {
      {{"0.4.7", "busy", "", 0},
       "Une autre installation de Tivenza est en cours. Attendez qu'elle se termine, puis "
       "réessayez."},
      {{"0.4.7", "system", "libsodium23", 0},
       "Il manque au système des éléments dont la nouvelle version a besoin. Installez-les avec "
       "la commande « sudo apt-get install libsodium23 », puis réessayez."},
      // Never a command made of anything but package names.
      {{"0.4.7", "system", "libx; rm -rf ~", 0},
       "Il manque au système des éléments dont la nouvelle version a besoin. Installez-les, puis "
       "réessayez."},
      {{"0.4.7", "readonly", "/opt/t/lib", 0},
       "Tivenza ne peut pas écrire dans /opt/t/lib. Vérifiez que ce dossier vous appartient et "
       "qu'il n'est pas en lecture seule, puis réessayez."},
      {{"0.4.7", "unpack", "/tmp", 0},
       "Le programme d'installation n'a pas pu être décompressé dans /tmp. Libérez de la place "
       "sur le disque, puis réessayez."},
      {{"0.4.7", "running", "", 0},
       "Tivenza est encore ouvert dans une autre session. Fermez-le, puis réessayez."},
      {{"0.4.7", "inconnu", "", 0},
       "La nouvelle version n'a pas pu être mise en place ; la version actuelle reste installée. "
       "Réessayez plus tard."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.reason);
    EXPECT_EQ(refusal_text(c.refusal), c.text);
  }
}

// The hold is the half-open window [at, at + 3600): 1000 and 4599 hold, and 4600 does not. Another
// version, a time before the refusal, and no refusal never hold.
TEST(UpdateRefusal, HoldsBackTheSameVersionForAnHour) {
  const std::optional<UpdateRefusal> refusal = UpdateRefusal{"0.4.7", "busy", "", 1000};
  EXPECT_TRUE(holds_back(refusal, "0.4.7", 1000));
  EXPECT_TRUE(holds_back(refusal, "0.4.7", 1000 + 3599));
  EXPECT_FALSE(holds_back(refusal, "0.4.7", 1000 + 3600));
  EXPECT_FALSE(holds_back(refusal, "0.4.8", 1000));
  EXPECT_FALSE(holds_back(refusal, "0.4.7", 999));  // the clock was set back
  EXPECT_FALSE(holds_back(std::nullopt, "0.4.7", 1000));
}

// The first take_refusal must consume and unset the variable and report the file path. The second
// has no variable, so it must return what the file kept, with the time of the refusal rather than
// a new one.
TEST(UpdateRefusal, TheVariableIsTakenOnceAndKeptForTheStartsToCome) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "refusal-data";
  // Starting with no folder means the first call's refusal can only have come from the variable.
  std::filesystem::remove_all(dir);
  setenv(kRefusalVariable, "0.4.7\tspace\t/home/u/.local", 1);
  KnownRefusal first = take_refusal(dir);
  EXPECT_EQ(std::getenv(kRefusalVariable), nullptr);
  ASSERT_TRUE(first.refusal);
  EXPECT_EQ(first.file, dir / kRefusalFileName);

  // The variable is gone now, so this refusal can only come from the file that the first call
  // wrote.
  KnownRefusal next = take_refusal(dir);
  ASSERT_TRUE(next.refusal);
  EXPECT_EQ(next.refusal->version, "0.4.7");
  EXPECT_EQ(next.refusal->reason, "space");
  EXPECT_EQ(next.refusal->detail, "/home/u/.local");
  // Equal times show that the file keeps the moment of the refusal, not the moment it is read
  // back.
  EXPECT_EQ(next.refusal->at, first.refusal->at);

  // A file that is not one of ours counts as none.
  std::ofstream(dir / kRefusalFileName) << "{\"version\":\"0.4.7\"}";
  // The overwritten file holds a version only, and that must not be enough for take_refusal to
  // report a refusal.
  EXPECT_FALSE(take_refusal(dir).refusal);
  // A variable that is not of the form is removed and changes nothing.
  setenv(kRefusalVariable, "n'importe quoi", 1);
  EXPECT_FALSE(take_refusal(dir).refusal);
  EXPECT_EQ(std::getenv(kRefusalVariable), nullptr);
}

}  // namespace
}  // namespace tivenza::update
