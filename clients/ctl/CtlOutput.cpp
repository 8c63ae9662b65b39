/*
 * Handles all of sonavelctl's output. Errors and warnings go to standard error as one prefixed
 * line each. JSON goes to standard output, indented and in UTF-8. Tables keep their header as the
 * first row and pad their columns by terminal display width.
 */
#include "clients/ctl/CtlOutput.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "clients/ctl/DisplayWidth.h"

int fail(const std::string& message) {
    std::fprintf(stderr, "sonavelctl: %s\n", message.c_str());
    // Returns 1 so that callers can write return fail(...) as their exit status.
    return 1;
}

void warn(const std::string& message) {
    std::fprintf(stderr, "sonavelctl: warning: %s\n", message.c_str());
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    b["emitUTF8"] = true;
    std::cout << Json::writeString(b, value) << std::endl;
}

void printChange(const char* name, const Json::Value& value) {
    Json::Value change(Json::objectValue);
    change[name] = value;
    printJson(change);
}

TablePrinter::TablePrinter(std::vector<std::string> headers) {
    rows_.push_back(std::move(headers));
}

void TablePrinter::add(std::vector<std::string> row) {
    rows_.push_back(std::move(row));
}

void TablePrinter::print(const std::string& empty) const {
    print(std::cout, empty);
    std::cout.flush();
}

void TablePrinter::print(std::ostream& out, const std::string& empty) const {
    // rows_ always holds the header, so a size of 1 means there are no data rows.
    if (rows_.size() == 1) {
        out << empty << "\n";
        return;
    }
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
        // Rows may differ in length, so widths grows to the longest row seen.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(row[i]));
        }
    }
    for (const auto& row : rows_) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Pads each cell to its column width plus two spaces. Example: the header "DEVICE
                // ID" makes column 0 nine wide, so the cell "d1" gets 9 - 2 + 2 = 9 spaces. The
                // last cell of a row is not padded.
                line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
            }
        }
        // An empty last cell leaves no padding at the end of the line.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << "\n";
    }
}
