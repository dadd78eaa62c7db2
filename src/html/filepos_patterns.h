// The two patterns of the filepos passes, compiled once per conversion and
// handed to every pass that needs them.
#pragma once

#include <boost/regex.hpp>

struct FileposPatterns {
    FileposPatterns();

    // Any tag naming a text position: group 1 holds the digits.
    boost::regex anchor;
    // A link opening that holds nothing but the position: group 1 holds the
    // digits without their leading zeros (at least one digit stays).
    boost::regex link;
};
