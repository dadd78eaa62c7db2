// Until the newer format has its document builder, every book takes the
// older path. The builder's own file replaces this one.
#include <string>

#include "conversion/mobi_operator.h"
#include "mobihtml/mobi_service.h"

bool MobiOperator::IsKf8Book() { return false; }

int MobiOperator::ProcessKf8Document(std::string& bookText, std::string& document) {
    document.swap(bookText);
    return MOBI_OK;
}
