// A text's block: memory and how much of it holds the text. It
// reads like the std::string it stands in for, but for one thing: growing
// it writes nothing, where a string fills what it grows by. The text
// assembly grows the room by a record's area before the record's decoder
// writes it, and cuts it to what was written, so a string would clear the
// whole text once before it is decoded (a pass over every page of it).
// Whoever grows the room writes every byte it keeps.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

class TextBlock {
public:
    TextBlock() = default;
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    size_t size() const { return used; }
    size_t capacity() const { return room; }
    bool empty() const { return used == 0; }
    char* data() { return block.get(); }
    const char* data() const { return block.get(); }
    char& operator[](size_t at) { return block.get()[at]; }

    // At least `wanted` bytes of room; the text stays. Throws
    // std::bad_alloc as a string would.
    // A block is held from the first call on, so data() is never null.
    void reserve(size_t wanted) {
        if (wanted == 0) wanted = 1;
        if (wanted <= room) return;
        void* grown = realloc(block.get(), wanted);
        if (grown == nullptr) throw std::bad_alloc();
        block.release();
        block.reset(static_cast<char*>(grown));
        room = wanted;
    }

    // The text made `size` bytes long. Bytes it grows by hold what the room
    // held there: the caller writes them before they are read.
    void resize(size_t size) {
        if (size > room) reserve(size > room * 2 ? size : room * 2);
#ifdef MOBIHTML_PORTABLE
        // The plain form: filled as a string fills them.
        if (size > used) memset(block.get() + used, 0, size - used);
#endif
        used = size;
    }

    void clear() { used = 0; }

    // The block given back.
    void Free() {
        block.reset();
        room = 0;
        used = 0;
    }

    // The block, with its room, for whoever writes the text out; the room
    // is left empty.
    std::unique_ptr<char, void (*)(void*)> Release(size_t& blockRoom) {
        blockRoom = room;
        room = 0;
        used = 0;
        return std::unique_ptr<char, void (*)(void*)>(block.release(), free);
    }

private:
    std::unique_ptr<char, void (*)(void*)> block{nullptr, free};
    size_t room = 0;
    size_t used = 0;
};
