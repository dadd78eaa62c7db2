/*
 * Finds out why a conversion failed and puts it into words. ProbePaths runs after the failure and
 * records in a PathFacts what the file system says about the book, for a failed init, or about the
 * HTML file, its folder and its picture folder otherwise. FailureText then joins those facts to
 * the result code, falling back to the library's own words or a plain sentence when no cause was
 * found. Both must be given the same operation and code, and the probe should follow the failure
 * closely, as it sees the paths as they are when it runs.
 */
#include "failure_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mobihtml/mobi_service.h"
#include "output_paths.h"

namespace mobi2html {

namespace {

// The system's words for an errno value. Books are converted on several
// threads, so the reentrant form is used.
std::string ErrorText(int error) {
    char buf[256] = "";
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU form may return a fixed string and leave `buf` untouched, so its return value is
    // what counts.
    return strerror_r(error, buf, sizeof buf);
#else
    // The POSIX form returns a status instead and writes the words into `buf`.
    return strerror_r(error, buf, sizeof buf) == 0 ? buf : "error " + std::to_string(error);
#endif
}

// errno of a failed stat, or 0.
int StatErrno(const std::string& path, struct stat& st) { return stat(path.c_str(), &st) == 0 ? 0 : errno; }

// errno of a failed access check, or 0.
int AccessErrno(const std::string& path, int mode) { return access(path.c_str(), mode) == 0 ? 0 : errno; }

void ProbeBook(const std::string& book, PathFacts& facts) {
    struct stat st;
    facts.bookErrno = StatErrno(book, st);
    if (facts.bookErrno != 0) return;
    if (S_ISDIR(st.st_mode)) {
        facts.bookIsFolder = true;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        facts.bookNotRegular = true;
        return;
    }
    // Reached only for a regular file, so a folder or device leaves `bookErrno` at 0 and is
    // described by its flag.
    facts.bookErrno = AccessErrno(book, R_OK);
}

void ProbeOutput(const std::string& book, const std::string& html, PathFacts& facts) {
    const std::string folder = FolderOf(html);
    struct stat st;
    facts.folderErrno = StatErrno(folder, st);
    // stat succeeds on a plain file, so the errno is supplied here; FailureText looks for this
    // value.
    if (facts.folderErrno == 0 && !S_ISDIR(st.st_mode)) facts.folderErrno = ENOTDIR;
    // Creating an entry in a folder takes both write and search permission.
    const bool folderWritable = facts.folderErrno == 0 && AccessErrno(folder, W_OK | X_OK) == 0;

    const int htmlErrno = StatErrno(html, st);
    // The kind of file is settled before permissions are asked: access would find no fault with a
    // writable folder, and the cause would be lost.
    if (htmlErrno == 0) {
        struct stat bookSt;
        if (S_ISDIR(st.st_mode)) {
            facts.outputErrno = EISDIR;
        } else if (S_ISFIFO(st.st_mode)) {
            // Opened without waiting, as the conversion's check did.
            const int fd = open(html.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            facts.outputFifoUnread = fd < 0 && errno == ENXIO;
            // The descriptor served only to learn whether a reader exists.
            if (fd >= 0) close(fd);
        } else if (stat(book.c_str(), &bookSt) == 0 && bookSt.st_dev == st.st_dev && bookSt.st_ino == st.st_ino) {
            // Equal device and inode numbers mean the same file, even when the two paths differ,
            // as with a link.
            facts.outputIsBook = true;
        } else {
            facts.outputErrno = AccessErrno(html, W_OK);
        }
    } else if (htmlErrno == ENOENT) {
        // A file that does not exist yet has to be created, so the folder's permissions decide. If
        // the folder itself is unusable, `folderErrno` already says so.
        if (facts.folderErrno == 0) facts.outputErrno = AccessErrno(folder, W_OK | X_OK);
    } else {
        facts.outputErrno = htmlErrno;
    }

    const std::string pictures = PictureFolder(html);
    const int picturesErrno = StatErrno(pictures, st);
    if (picturesErrno == 0) {
        if (!S_ISDIR(st.st_mode)) {
            facts.pictureFolderIsFile = true;
        } else {
            facts.pictureFolderErrno = AccessErrno(pictures, W_OK | X_OK);
        }
    } else if (picturesErrno == ENOENT) {
        // `folderWritable` holds only yes or no, so access is asked again for the errno.
        if (facts.folderErrno == 0 && !folderWritable) facts.pictureFolderErrno = AccessErrno(folder, W_OK | X_OK);
    } else {
        facts.pictureFolderErrno = picturesErrno;
    }

    struct statvfs fs;
    // `f_bavail` counts the blocks open to ordinary users, so a disk with only reserved blocks
    // left counts as full. The folder is queried because the HTML file may not exist.
    if (facts.folderErrno == 0 && statvfs(folder.c_str(), &fs) == 0) facts.noSpace = fs.f_bavail == 0;
}

}  // namespace

// Success returns empty facts without touching the disk; every operation other than MOBI_OP_INIT
// is treated as a failure on the output side.
PathFacts ProbePaths(int operation, int code, const std::string& book, const std::string& html) {
    PathFacts facts;
    if (code == MOBI_OK) return facts;
    if (operation == MOBI_OP_INIT) {
        ProbeBook(book, facts);
    } else {
        ProbeOutput(book, html, facts);
    }
    return facts;
}

std::string FailureText(int operation, int code, const std::string& html, const PathFacts& facts) {
    const std::string plain = MobiResultText(operation, code);
    if (code == MOBI_OK) return plain;
    if (operation == MOBI_OP_INIT) {
        // The kind of file outranks the code, whichever one the library gave.
        if (facts.bookIsFolder) return "is a folder, not a book";
        if (facts.bookNotRegular) return "is not a regular file (a FIFO or a device), not a book";
        if (code == MOBI_ERR_OPEN && facts.bookErrno != 0)
            return "cannot open the book: " + ErrorText(facts.bookErrno);
        return plain;
    }
    switch (code) {
        case MOBI_ERR_OPEN:
            // ProbeOutput sets at most one of these three causes, so their order here does not
            // matter.
            if (facts.outputIsBook) return "cannot write " + html + ": it is the book itself";
            if (facts.outputFifoUnread) return "cannot write " + html + ": it is a FIFO that nothing reads";
            if (facts.outputErrno != 0) return "cannot write " + html + ": " + ErrorText(facts.outputErrno);
            return "cannot write " + html;
        case MOBI_ERR_NO_FOLDER: {
            const std::string folder = "the output folder " + FolderOf(html);
            // stat also gives ENOTDIR when a parent in the path is a file.
            if (facts.folderErrno == ENOTDIR) return folder + " is not a folder";
            if (facts.folderErrno == 0 || facts.folderErrno == ENOENT) return folder + " does not exist";
            return folder + " cannot be used: " + ErrorText(facts.folderErrno);
        }
        case MOBI_ERR_SHORT_WRITE: {
            const std::string pictures = PictureFolder(html);
            // Several causes can hold at once, and the first one found is reported. In a read-only
            // folder where neither output exists, both errno fields are EACCES and the picture
            // folder is named.
            if (facts.pictureFolderIsFile) return plain + ": " + pictures + " is not a folder";
            if (facts.pictureFolderErrno != 0)
                return plain + ": cannot write " + pictures + "/: " + ErrorText(facts.pictureFolderErrno);
            if (facts.outputErrno != 0) return plain + ": cannot write " + html + ": " + ErrorText(facts.outputErrno);
            // statvfs gives no errno for a full disk, so the words come from ENOSPC. The access
            // checks do not notice missing space, which is why this needs a fact of its own.
            if (facts.noSpace) return plain + ": " + ErrorText(ENOSPC);
            return plain;
        }
        default:
            return plain;
    }
}

}  // namespace mobi2html
