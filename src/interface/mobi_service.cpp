// The exported entry points and the operation table. This is the only place
// where C meets C++: every operation checks the call order and catches
// everything, so no exception and no null dereference reaches the host.
#include "mobihtml/mobi_service.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "conversion/mobi_operator.h"
#include "interface/option_table.h"

// The cell lives from CreateMobiService to FreeMobiService; the options in
// it outlast every book opened through it.
struct MobiData {
    // Null until Init, and null again after ClearUp. A non-null pointer does not prove an open
    // book, since a failed Init leaves its converter here.
    MobiOperator* op;
    // Kept apart from the converter, so options can be set before Init and survive ClearUp.
    ConversionOptions options;
};

namespace {

const char kNotice[] =
    "mobihtml 1.1: MOBI e-book to HTML converter. Copyright (c) 2026 the mobihtml developers.";

// A converter that has opened its book (Init returned 0).
MobiOperator* OpenConverter(MobiData* data) {
    if (data == nullptr || data->op == nullptr) return nullptr;
    MobiOperator* op = data->op;
    // Refuses the converter that a failed Init left behind; the getters and the conversion all
    // rely on this test.
    if (!op->IsOpen()) return nullptr;
    return op;
}

char* CopyOf(const char* text) {
    if (text == nullptr) return nullptr;
    // Counts the terminating zero: "abc" takes 4 bytes, and memcpy brings the zero along.
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(calloc(n, 1));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

void OpClearUp(MobiData* data) {
    if (data == nullptr || data->op == nullptr) return;
    delete data->op;
    // Makes a second ClearUp do nothing and lets Init start afresh on the same cell.
    data->op = nullptr;
}

int OpInit(MobiData* data, const char* bookPath) {
    if (data == nullptr) return MOBI_ERR_STATE;
    if (data->op != nullptr) OpClearUp(data);  // a forgotten ClearUp must not leak the book
    try {
        // Stored before Init runs, so the handler below can reach a converter whose Init threw. If
        // the allocation itself throws, the pointer is still null, hence the test there.
        data->op = new MobiOperator();
        if (bookPath == nullptr) return MOBI_ERR_OPEN;
        return data->op->Init(bookPath);
    } catch (...) {
        if (data->op != nullptr) data->op->Destroy();
        return MOBI_ERR_INTERNAL;
    }
}

int OpMobiToHtml(MobiData* data, const char* htmlPath) {
    MobiOperator* op = OpenConverter(data);
    if (op == nullptr || htmlPath == nullptr) return MOBI_ERR_STATE;
    try {
        // Handed over only now, so options changed between Init and this call still count.
        op->SetOptions(data->options);
        return op->UnpackBook(htmlPath);
    } catch (...) {
        return MOBI_ERR_INTERNAL;
    }
}

char* OpGetTitle(MobiData* data) {
    MobiOperator* op = OpenConverter(data);
    return op != nullptr ? CopyOf(op->GetTitle()) : nullptr;
}

char* OpGetAuthor(MobiData* data) {
    MobiOperator* op = OpenConverter(data);
    return op != nullptr ? CopyOf(op->GetAuthor()) : nullptr;
}

char* OpGetCoverImageName(MobiData* data) {
    MobiOperator* op = OpenConverter(data);
    if (op == nullptr) return nullptr;
    const std::string& name = op->GetCoverImageName();
    // No cover name gives the host null, not an empty string.
    return name.empty() ? nullptr : CopyOf(name.c_str());
}

// Needs only the cell, not an open book, so it works at any time between CreateMobiService and
// FreeMobiService.
int OpSetOption(MobiService* service, const char* name, const char* value) {
    if (service == nullptr || service->data == nullptr) return MOBI_ERR_STATE;
    return SetOptionByName(kOptionTable, kOptionCount, service->data->options, name, value);
}

char* OpGetMetadata(MobiService* service) {
    if (service == nullptr) return nullptr;
    MobiOperator* op = OpenConverter(service->data);
    if (op == nullptr) return nullptr;
    try {
        // Once the book is converted, its options are left alone: a later SetOption must not
        // change what the metadata is built with.
        if (!op->IsConverted()) op->SetOptions(service->data->options);
        // The copy is made within this one expression, while the string behind c_str() still
        // exists.
        return CopyOf(op->BookMetadataJson().c_str());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// These two operations are not fields of the service table: the host reaches them through exported
// constant pointers, and they take the service itself, not its data.
extern "C" MOBIHTML_API int (*const MobiServiceSetOption)(MobiService*, const char*, const char*) = OpSetOption;
extern "C" MOBIHTML_API char* (*const MobiServiceGetMetadata)(MobiService*) = OpGetMetadata;

extern "C" MOBIHTML_API MobiService* CreateMobiService(void) {
    MobiService* service = static_cast<MobiService*>(malloc(sizeof(MobiService)));
    if (service == nullptr) return nullptr;
    MobiData* data = static_cast<MobiData*>(malloc(sizeof(MobiData)));
    if (data == nullptr) {
        free(service);
        return nullptr;
    }
    // malloc gives raw memory, so the cell is constructed in place to give the options their
    // defaults.
    new (data) MobiData{nullptr, ConversionOptions()};
    service->data = data;
    service->Init = OpInit;
    service->ClearUp = OpClearUp;
    service->MobiToHtml = OpMobiToHtml;
    service->GetTitle = OpGetTitle;
    service->GetAuthor = OpGetAuthor;
    service->GetCoverImageName = OpGetCoverImageName;
    return service;
}

// A heap copy, as the getters return, so the constant itself is never handed out.
extern "C" MOBIHTML_API char* GetMobiCopyright(void) { return strdup(kNotice); }

extern "C" MOBIHTML_API void FreeMobiService(MobiService* service) {
    if (service == nullptr) return;
    free(service->data);
    free(service);
}
