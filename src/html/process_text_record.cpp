#include "conversion/mobi_operator.h"

// Placeholder until text assembly lands: never report work not done.
int MobiOperator::ProcessTextRecord(const char*) { return 10; }
