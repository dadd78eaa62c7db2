/*
 * Finds the files a conversion wrote by comparing two snapshots of one folder. Call
 * ConversionStart and take the first census before converting, take the second afterwards, then
 * pass all three to CountWritten. The prefixes in CounterOf decide both which names enter a census
 * and which counter a file raises.
 */
#include "picture_census.h"

#include <dirent.h>
#include <sys/stat.h>

namespace mobi2html {

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool NotBefore(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The counter of a census name, or nullptr for a file the library does
// not write.
long* CounterOf(const std::string& name, WrittenFiles& written) {
    if (name.compare(0, 6, "image_") == 0) return &written.pictures;
    if (name.compare(0, 5, "font_") == 0) return &written.fonts;
    if (name.compare(0, 6, "media_") == 0) return &written.media;
    return nullptr;
}

}  // namespace

PictureCensus TakeCensus(const std::string& folder) {
    PictureCensus census;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return census;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // A throwaway target: only whether CounterOf returns null matters here.
        WrittenFiles kinds;
        if (CounterOf(name, kinds) == nullptr) continue;
        struct stat st;
        // An entry that vanishes after readdir is skipped, and stat follows symbolic links, so a
        // link to a regular file is stamped with its target's data.
        if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FileStamp stamp;
        stamp.device = static_cast<uint64_t>(st.st_dev);
        stamp.inode = static_cast<uint64_t>(st.st_ino);
        stamp.size = static_cast<int64_t>(st.st_size);
        stamp.modified = st.st_mtim;
        census.emplace(name, stamp);
    }
    closedir(dir);
    return census;
}

timespec ConversionStart() {
    timespec now{};
#ifdef CLOCK_REALTIME_COARSE
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) return now;
#endif
    // Without the coarse clock, a whole second earlier is safely early.
    clock_gettime(CLOCK_REALTIME, &now);
    // File times may lag this finer clock by a tick, so an unadjusted reading could be later than
    // the time of a file written just afterwards.
    now.tv_sec -= 1;
    return now;
}

WrittenFiles CountWritten(const PictureCensus& before, const PictureCensus& after, const timespec& start) {
    WrittenFiles written;
    // Walking only the later census means deleted files count for nothing.
    for (const auto& [name, now] : after) {
        const auto old = before.find(name);
        const bool changed = old == before.end() || old->second.device != now.device ||
                             old->second.inode != now.inode || old->second.size != now.size ||
                             !SameTime(old->second.modified, now.modified);
        long* counter = CounterOf(name, written);
        // Equality must pass in NotBefore: a file rewritten in place within the clock tick of
        // start can have an unchanged stamp whose time equals start.
        if (counter != nullptr && (changed || NotBefore(now.modified, start))) ++*counter;
    }
    return written;
}

}  // namespace mobi2html
