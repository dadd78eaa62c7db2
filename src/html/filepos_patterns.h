// Kept for callers of the older pass forms: the passes match their tags by
// hand (html/tag_patterns.h) and need nothing compiled.
#pragma once

struct FileposPatterns {};
