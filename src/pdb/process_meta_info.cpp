#include "conversion/mobi_operator.h"

// Placeholder until EXTH parsing lands.
int MobiOperator::ProcessMetaInfo() { return 10; }
