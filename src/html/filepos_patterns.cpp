#include "html/filepos_patterns.h"

FileposPatterns::FileposPatterns()
    : anchor(R"(<[^<>]+filepos=['"]{0,1}(\d+)[^<>]*>)", boost::regex::perl | boost::regex::icase),
      // Producers write one or more spaces or tabs around the attribute,
      // as in <a  filepos=0000000277 >.
      link(R"(<a[ \t]+filepos=['"]{0,1}0*(\d+)['"]{0,1}[ \t]*>)", boost::regex::perl | boost::regex::icase) {}
