// What the newer format's document builder promises for any parts: when
// every part is well-formed XML, the one document is well-formed too, holds
// no attribute name that no part has (beyond the ids and the stylesheet
// type it makes, and the renamed "data-" ones), every internal link finds
// its id, and no inlined stylesheet holds "</style". Shared by the fuzz
// target and the replay of the inputs it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testbook {

// Input of the markup check: the parts separated by kPartBreak, then
// kFlowsBreak and the stylesheet flows (flow 1 on) separated by
// kPartBreak. One fragment per part starts at the part's first byte, so
// "kindle:pos:fid:N:off:M" names byte M of part N.
const char kPartBreak = '\x01';
const char kFlowsBreak = '\x02';

struct Kf8MarkupInput {
    std::vector<std::string> parts;
    std::vector<std::string> flows;  // flow 1 first
};

// The parts and flows of an input's bytes, and back.
inline Kf8MarkupInput SplitKf8MarkupInput(const uint8_t* data, size_t size) {
    Kf8MarkupInput in;
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t flows = all.find(kFlowsBreak);
    const auto split = [](const std::string& s, std::vector<std::string>& out) {
        size_t at = 0;
        for (size_t e = s.find(kPartBreak); e != std::string::npos; e = s.find(kPartBreak, at)) {
            out.push_back(s.substr(at, e - at));
            at = e + 1;
        }
        out.push_back(s.substr(at));
    };
    split(all.substr(0, flows), in.parts);
    if (flows != std::string::npos) split(all.substr(flows + 1), in.flows);
    return in;
}

inline std::string JoinKf8MarkupInput(const Kf8MarkupInput& input) {
    std::string out;
    for (size_t k = 0; k < input.parts.size(); ++k) {
        if (k > 0) out += kPartBreak;
        out += input.parts[k];
    }
    if (!input.flows.empty()) out += kFlowsBreak;
    for (size_t k = 0; k < input.flows.size(); ++k) {
        if (k > 0) out += kPartBreak;
        out += input.flows[k];
    }
    return out;
}

// The files folder the check names: a name with every byte that must be
// escaped somewhere.
extern const char kHostileFilesFolder[];

// True when every part of the input is well-formed XML and none of its
// <style> elements holds "</style" (in a CDATA section): the promises below
// hold for such input only.
bool PartsWellFormed(const Kf8MarkupInput& input);

// Empty when `html`, the document of `input`, keeps every promise (or the
// input's parts are not well-formed), else what broke, with the document.
std::string BrokenMarkupPromise(const Kf8MarkupInput& input, const std::string& html);

// Builds the document of the input and checks it as above.
std::string CheckKf8Markup(const Kf8MarkupInput& input);

}  // namespace testbook
