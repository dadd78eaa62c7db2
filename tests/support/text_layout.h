// The text assembly's layout of a book, from its record 0 as ParseRecord0
// reads it: what the record-0 step hands the expansion for the older format.
#pragma once

#include "decompress/book_text.h"
#include "platform/record_source.h"

namespace testbook {

BookTextLayout LayoutOf(const RecordSource& book);

}  // namespace testbook
