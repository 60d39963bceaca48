// The process's working directory: read it, change it.
#pragma once

#include <string>

namespace ixo {

// The working directory's host path; a directory that was removed stops the run with
// runtime error 3 at "getcwd .", any other failure with its own error.
std::string current_directory();

// Makes `directory` the working directory; a missing one stops the run with runtime
// error 3 at "chdir DIRECTORY", any other failure with its own error. A run's Dos that
// lives on must be told (Dos::current_directory_changed).
void change_directory(const std::string& directory);

}  // namespace ixo
