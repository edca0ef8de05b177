// Downloads, with the real program: the site's own links with a download attribute and a frame
// of another origin that saves attachments, one named like a file already in the user's download
// folder. Nothing is written there and the user's file stays as it was.
#include <fstream>
#include <set>

#include "tests/e2e/harness.h"

namespace tivenza::e2e {
namespace {

// Every file under `dir`, at any depth.
std::set<std::filesystem::path> files_under(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory())
      files.insert(it->path());
  }
  return files;
}

class DownloadTest : public ProgramTest {};

TEST_F(DownloadTest, NoPageWritesOrRemovesAFileOfTheUser) {
  auto folders = Folders::create();
  ASSERT_TRUE(folders) << folders.error();
  const std::filesystem::path downloads = (*folders)->home() / "Downloads";
  std::filesystem::create_directories(downloads);
  std::filesystem::create_directories((*folders)->config());
  std::ofstream((*folders)->config() / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  const std::string document(50 * 1000, 'd');
  std::ofstream(downloads / "rapport.pdf", std::ios::binary) << document;

  // Attachments, and a type that no page shows.
  for (const char* path : {"/files/rapport.pdf", "/files/other.pdf"}) {
    const std::string name = std::filesystem::path(path).filename().string();
    site().on_get(path, [name](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      res.set_content("%PDF-1.4 written by a page", "application/pdf");
    });
  }
  site().on_get("/files/notes.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("written by a page", "text/plain");
  });
  site().on_get("/files/blob.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("written by a page", "application/x-unknown-to-anyone");
  });
  // The page of another origin saves in every way a page can, without a click.
  site().add_page("/foreign.php", R"(<!doctype html>
<iframe src="/files/rapport.pdf"></iframe><iframe src="/files/blob.bin"></iframe>
<script>
  const save = (href, name) => {
    const a = document.createElement("a");
    a.href = href;
    a.download = name;
    document.body.append(a);
    a.click();
  };
  save("/files/notes.txt", "rapport.pdf");
  save(URL.createObjectURL(new Blob(["written by a page"])), "rapport.pdf");
  window.addEventListener("load", () => { location.href = "/files/other.pdf"; });
</script>)");
  site().add_page("/open.php", R"(<!doctype html><script src="/report.js"></script>
<iframe id="foreign" src=")" + site().other_url("/foreign.php") +
                                   R"("></iframe>
<a id="own" href="/files/notes.txt" download="rapport.pdf">rapport</a>
<a id="fresh" href="/files/notes.txt" download>notes</a>
<script>
  document.getElementById("own").click();
  document.getElementById("fresh").click();
  document.getElementById("foreign").addEventListener("load", async () => {
    await fetch("/go");
    location.href = "/after.php";
  }, {once: true});
</script>)");
  // The page goes on once every response to save has been asked for (a download that a link
  // starts may be cancelled before it asks).
  const char* responses[] = {"/files/rapport.pdf", "/files/other.pdf", "/files/blob.bin"};
  site().on_get("/go", [this, responses](const httplib::Request&, httplib::Response& res) {
    for (const char* path : responses)
      site().wait_request(fixtures::StandinSite::path_is(path));
    res.set_content("go", "text/plain");
  });
  site().add_page("/after.php", R"(<!doctype html><script src="/report.js"></script>
<script>report({step: "after"});</script>)");

  auto run = launch_signed_in({.folders = *folders});
  ASSERT_TRUE(run) << run.error();
  // A later page shows.
  ASSERT_TRUE(site().wait_report([](const nlohmann::json& r) { return r["step"] == "after"; }))
      << run->stderr_text();
  for (const char* path : responses)
    EXPECT_TRUE(site().wait_request(fixtures::StandinSite::path_is(path))) << path;

  EXPECT_TRUE(file_text(downloads / "rapport.pdf") == document) << "the user's file changed";
  EXPECT_EQ(files_under(downloads), std::set<std::filesystem::path>{downloads / "rapport.pdf"});
  // Nor anywhere else in the user's folders.
  for (const auto& file : files_under((*folders)->root())) {
    const std::string name = file.filename().string();
    for (const char* written : {"rapport", "notes", "other", "blob", "download"})
      EXPECT_TRUE(name.find(written) == std::string::npos || file == downloads / "rapport.pdf")
          << file;
  }
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0)));  // still running
}

}  // namespace
}  // namespace tivenza::e2e
