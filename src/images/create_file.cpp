/*
 * Makes sure an empty file exists, keeping no descriptor open.
 */
#include "images/create_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CreateFile(const char* path) {
    const int fd = creat(path, 0666);
    if (fd < 0) return -1;
    return close(fd);
}
