#include "conversion/mobi_operator.h"

// Placeholder until record 0 parsing lands: never report work not done.
int MobiOperator::ProcessZeroRecord() { return 10; }
