// Text for JSON: strings escaped as JSON requires, and bytes that claim to
// be UTF-8 made valid first, the way web browsers decode them.
#pragma once

#include <string>

#include "platform/bytes.h"

// Appends `text` as a quoted JSON string. Bytes that are not valid UTF-8
// become U+FFFD, one for each maximal invalid sequence (a lead byte with the
// continuation bytes that fit it, or one stray byte). '"' and '\' are
// escaped, as are the control characters below U+0020: \b \t \n \f \r by
// name, the rest as \u00xx; everything else is copied as UTF-8.
void AppendJsonString(std::string& out, ByteView text);
