#include "html/image_references.h"

// Placeholder until the image reference pass lands.
int MobiHtmlProcess2(const char*, std::vector<std::string>&) { return 10; }
