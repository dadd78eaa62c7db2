#include "conversion/mobi_operator.h"

// Placeholders until image extraction lands.
int MobiOperator::GenImage(int, std::string&) { return 1; }
int MobiOperator::ProcessImageRecord() { return 10; }
