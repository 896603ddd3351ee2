#pragma once

// Host paths. The system writes paths with backslashes and finds names without
// regard to letter case; Linux does neither. host_path bridges the two.

#include <string>

// Returns path with every '\' turned into '/', and each component that does not
// exist exactly as written replaced by the first directory entry (in readdir order)
// whose name matches it case-insensitively (ASCII letters). A component that matches
// nothing, and everything after it, stays as written, so creating a file makes the
// name as given. "." and ".." and empty components are kept. Native paths that exist
// as written come back unchanged; null gives "".
std::string host_path(const char* path);
