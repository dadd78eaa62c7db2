// Creates an output file before it is opened for writing.
#pragma once

// Creates the file at `path`, or cuts an existing one to length 0. A new file
// gets mode 0666 reduced by the umask. Returns the result of closing it: 0,
// or -1 when it could not be created.
int CreateFile(const char* path);
