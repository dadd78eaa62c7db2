/*
 * Takes a book through one full life of the C service, from creation to release, and stores each
 * result in the caller's ServiceRun.
 */
#include "support/service_run.h"

#include "mobihtml/mobi_service.h"
#include "support/html_checks.h"

namespace testbook {

std::vector<std::string> ServiceRun::ImageFiles() const { return ListFolder(imageFolder); }

bool ServiceRun::HtmlWritten() const { return Exists(htmlPath); }

void RunService(const std::string& bookBytes, ServiceRun& run, const std::string& bookName) {
    const std::string bookPath = run.dir / "book.mobi";
    WriteFile(bookPath, bookBytes);
    run.htmlPath = run.dir / (bookName + ".html");
    run.imageFolder = run.dir / (bookName + "_files");
    MobiService* svc = CreateMobiService();
    run.init = svc->Init(svc->data, bookPath.c_str());
    // When Init fails, convert keeps the value it had, so a fresh `run` shows -1.
    if (run.init == MOBI_OK) run.convert = svc->MobiToHtml(svc->data, run.htmlPath.c_str());
    // The texts are fetched before ClearUp and even after a failed Init.
    run.title = TakeText(svc->GetTitle(svc->data));
    run.author = TakeText(svc->GetAuthor(svc->data));
    run.cover = TakeText(svc->GetCoverImageName(svc->data));
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    if (Exists(run.htmlPath)) run.html = ReadFile(run.htmlPath);
}

}  // namespace testbook
