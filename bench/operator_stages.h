// The converter's steps one by one, for the benchmarks that time a stage of
// the conversion on its own: the one friend of MobiOperator. Hosts and tests
// reach the pipeline through the C interface or the stages' cores.
#pragma once

#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
#include "html/html_output.h"
#include "platform/text_block.h"

struct MobiOperatorStages {
    static int SetOutputPaths(MobiOperator& op, const char* htmlPath) { return op.SetOutputPaths(htmlPath); }
    static int ProcessZeroRecord(MobiOperator& op) { return op.ProcessZeroRecord(); }
    static int ProcessMetaInfo(MobiOperator& op) { return op.ProcessMetaInfo(); }
    static int ExpandBookText(MobiOperator& op, TextBlock& text) { return op.ExpandBookText(text); }
    static int ProcessTextRecord(MobiOperator& op, TextBlock& text, HtmlBody& body) {
        return op.ProcessTextRecord(text, body);
    }
    static int ProcessImageRecord(MobiOperator& op) { return op.ProcessImageRecord(); }
    static const std::vector<std::string>& ImageNames(const MobiOperator& op) { return op.imageNames; }
};
