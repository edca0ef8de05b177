// Whole-file reads and writes, and private folders, with errors as values.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

// What read_file reads at most: the program's own files are small.
inline constexpr std::size_t kMaxReadFileBytes = std::size_t{1} << 20;  // 1 MiB

// The whole content of a regular file (a symbolic link to one too) of at most `max_bytes`. Any
// other kind of file (a FIFO, a device, a folder) and a longer file are errors; opening never
// waits for a writer.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = kMaxReadFileBytes);

// As read_file, and a file that others may read or write is first made the user's alone (mode
// 0600); nothing is changed for what read_file refuses.
Result<std::string> read_private_file(const std::filesystem::path& path,
                                      std::size_t max_bytes = kMaxReadFileBytes);

// Replaces the file with `content`: written to a temporary file of its own in the same folder
// with `mode`, then renamed over it, so a crash leaves either the old or the new content and
// writes at the same time leave one of theirs whole. A temporary that a killed write left behind
// is removed by the next write of the same file.
Result<void> write_file_atomically(const std::filesystem::path& path,
                                   std::string_view content,
                                   unsigned mode = 0600);

// Makes `dir` a folder that only the user can open: the missing folders of its path are made
// mode 0700, outermost first, and an existing folder `dir` is brought to 0700. Anything else at
// `dir` is an error and stays as it is: a file, or a symbolic link (whatever it names).
Result<void> make_private_folder(const std::filesystem::path& dir);

}  // namespace host
