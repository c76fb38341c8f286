#pragma once
// The files the shell keeps for the user (the store files, the cookie jar)
// hold sign-in data: only the user may read them, and only the user may look
// into the folders the shell makes for them.
#include <sys/types.h>

#include <string>

#include "shell/result.hpp"

namespace shell {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// Creates `dir` and every missing folder above it with kPrivateFolderMode.
// Folders that exist are left as they are. A failure names its reason only.
Result<void> make_private_folders(const std::string& dir);

// Creates `path` with kPrivateFileMode when it is missing, and takes the other
// users' rights away from a file that exists, so that a writer which keeps
// the file's mode (libcurl does) keeps it private.
Result<void> make_private_file(const std::string& path);

}  // namespace shell
