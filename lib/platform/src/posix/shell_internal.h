// Internals of ShellExecuteA shared with the event loop and the platform's own tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// A Windows relative or rooted path with slashes for backslashes; nothing else changes.
std::string ShellPathFromWindows(std::string_view path);
// Finds a Windows path on disk: relative ones against the current directory at the call, each
// component in any ASCII case when the exact name is missing (the exact one first, then the
// others in byte order). 0 and the absolute path, or SE_ERR_FNF (the folders are there, the
// file is not), SE_ERR_PNF (a folder is missing or is no folder), SE_ERR_ACCESSDENIED.
int ResolveShellPath(std::string_view windows_path, std::string* absolute);
// Starts path detached from us: a session of its own, standard input from /dev/null, no
// descriptor above 2, every signal at its default and none blocked. posix_spawn's answer.
int SpawnDetached(const char* path, char* const argv[], pid_t* pid);
// Waits, without blocking, for the openers that ended; only pids ShellExecuteA started. The
// event loop calls it when SIGCHLD arrives; ShellExecuteA calls it too.
void ReapChildren();
// Openers started and not reaped yet.
size_t UnreapedChildren();

}  // namespace plat
