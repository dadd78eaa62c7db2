// The last pass over the written HTML file: image tags that carry a
// recindex attribute, and cover tags, become <img src="..."/> elements that
// name the extracted picture files.
#pragma once

#include <string>
#include <vector>

int MobiHtmlProcess2(const char* htmlPath, std::vector<std::string>& imageNames);
