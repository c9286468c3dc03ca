// The text file reader: the lines a pass delivers for the file shapes that matter, skips, an
// early end, and a second pass that reads the indexed lines without searching again.
#include <gtest/gtest.h>

#include <fstream>

#include "PeltoDiagnostics/History/DATextFile.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::optional<std::string>>;

class TextFileTest : public kestros::testing::DeviceTest {
protected:
    fs::path write(const std::string& bytes) {
        const fs::path p = root() / ("file" + std::to_string(++files_));
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static Lines pass(DATextFile& file) {
        Lines lines;
        file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl&) {
            lines.push_back(line);
        });
        return lines;
    }

private:
    int files_ = 0;
};

TEST_F(TextFileTest, DeliversTheLinesOfEachFileShape) {
    const std::string longLine(3000, 'x');
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file at all
        uint32_t bufferSize;
        Lines expected;
    } cases[] = {
        {"two lines, no final break", std::string("a\nb"), 1024, {"a", "b"}},
        {"final break gives a last empty line", std::string("a\n"), 1024, {"a", ""}},
        {"empty file", std::string(), 1024, {""}},
        {"missing file", std::nullopt, 1024, {""}},
        {"line longer than the chunk", longLine + "\nz", 1024, {longLine, "z"}},
        {"carriage return stays in the line", std::string("a\r\nb"), 1024, {"a\r", "b"}},
        {"breaks at chunk edges", std::string("ab\ncd\n\nef"), 3, {"ab", "cd", "", "ef"}},
        {"bytes that are not UTF-8 give no text", std::string("ok\n\xff\xfe\nend"), 1024, {"ok", std::nullopt, "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.bytes ? write(*c.bytes) : root() / "absent";
        DATextFile file(path, c.bufferSize);
        EXPECT_EQ(file.hasFileHandle(), c.bytes.has_value());
        EXPECT_EQ(pass(file), c.expected);
        // The index never holds an offset the file does not have.
        for (uint64_t offset : file.linePositions()) EXPECT_LE(offset, c.bytes ? c.bytes->size() : 0u);
    }
    DATextFile none;
    EXPECT_EQ(pass(none), (Lines{""}));
}

TEST_F(TextFileTest, SkipPassesOverLinesAndEndStopsThePass) {
    DATextFile file(write("l0\nl1\nl2\nl3\nl4"));
    Lines seen;
    file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl& control) {
        seen.push_back(line);
        if (line == "l0") control.skipWithLines(2);
    });
    EXPECT_EQ(seen, (Lines{"l0", "l3", "l4"}));
    // The pass reset the reader: no skip, no pass, back at line 0.
    EXPECT_FALSE(file.isEnumerating());
    EXPECT_EQ(file.skipCount(), 0);
    EXPECT_EQ(file.currentLineIndex(), 0u);

    // A negative count is refused: the pass goes on at the next line, and a skip already asked
    // for stands.
    struct Case {
        const char* name;
        std::vector<int32_t> counts;  // asked for on line 0, in this order
        Lines expected;
    } cases[] = {
        {"negative alone", {-1}, {"l0", "l1", "l2", "l3", "l4"}},
        {"negative after a skip of 2", {2, -5}, {"l0", "l3", "l4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines;
        file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl& control) {
            lines.push_back(line);
            if (line == "l0")
                for (int32_t count : c.counts) control.skipWithLines(count);
        });
        EXPECT_EQ(lines, c.expected);
    }
    // Set directly, a negative count skips nothing either.
    Lines direct;
    file.setSkipCount(-3);
    file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl&) {
        direct.push_back(line);
    });
    EXPECT_EQ(direct, (Lines{"l0", "l1", "l2", "l3", "l4"}));
}

TEST_F(TextFileTest, EndThenASecondPassReadsIndexedLinesWithoutSearching) {
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += "line " + std::to_string(i) + "\n";
    DATextFile file(write(bytes), 16);

    Lines first;
    file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl& control) {
        first.push_back(line);
        if (first.size() == 3) control.end();
    });
    EXPECT_EQ(first, (Lines{"line 0", "line 1", "line 2"}));
    // Only what the three lines needed was read, not the whole file.
    EXPECT_LT(file.bytesRead(), bytes.size());
    EXPECT_EQ(file.linePositions().size(), 4u);

    // The second pass starts at the first line; the three indexed lines cost exactly their bytes.
    const uint64_t before = file.bytesRead();
    Lines second;
    file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl& control) {
        second.push_back(line);
        if (second.size() == 3) control.end();
    });
    EXPECT_EQ(second, first);
    EXPECT_EQ(file.bytesRead() - before, std::string("line 0line 1line 2").size());

    // A full pass delivers every line and the final empty one.
    const Lines all = pass(file);
    ASSERT_EQ(all.size(), 51u);
    EXPECT_EQ(all[49], "line 49");
    EXPECT_EQ(all[50], "");
}

}  // namespace
}  // namespace diagnostics
