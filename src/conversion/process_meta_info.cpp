// The metadata step: record 0's text encoding and full name (the title), and
// from the EXTH block the author and the cover's offset from the first image
// record, all as ProcessZeroRecord parsed them. The cover picture is written
// at once; its name becomes entry 0 of the image name list.
#include <cstdint>
#include <string>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "images/picture_walk.h"
#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"

int MobiOperator::ProcessMetaInfo() {
    if (!record0.parsed) return MOBI_ERR_STATE;
    metadataRead = true;
    const Record0Result& r = record0.mobi;
    if (r.coverOffset != kNoCover) {
        const uint32_t coverRecord = CoverRecordOf(r.firstImageIndex, r.coverOffset);
        std::string coverName;
        if (GenImage(static_cast<int>(coverRecord), coverName)) GetCoverImageName() = coverName;
    }
    return MOBI_OK;
}
