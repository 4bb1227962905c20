#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// The wall-clock time of day that quendrixctl read --csv / --json and the
// scope's recording give each report: a test cannot know it, so it takes
// the wall off each line, keeps it apart, and compares the rest exactly.
struct WithoutWall {
    std::string text;          // the lines without their wall (the header without ",wall")
    std::vector<double> walls; // the walls taken off, in order
    // True when every wall is within `seconds` of now and none goes back.
    bool wallsAreNow(double seconds = 60) const
    {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (size_t i = 0; i < walls.size(); ++i) {
            if (walls[i] < now - seconds || walls[i] > now + seconds) return false;
            if (i && walls[i] < walls[i - 1]) return false;
        }
        return true;
    }
};

// CSV lines end in ",<wall>" (the header in ",wall"); JSON lines in
// ","wall":<wall>}". Lines without a wall stay as they are.
inline WithoutWall WithoutWallColumn(const std::string& text)
{
    WithoutWall result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const char* const json = ",\"wall\":";
        if (const size_t at = line.rfind(json); !line.empty() && line[0] == '{' && at != std::string::npos) {
            result.walls.push_back(std::strtod(line.c_str() + at + 8, nullptr));
            line = line.substr(0, at) + "}";
        } else if (line.size() > 5 && line.compare(line.size() - 5, 5, ",wall") == 0) {
            line.resize(line.size() - 5);
        } else if (const size_t comma = line.rfind(','); line[0] != '{' && comma != std::string::npos &&
                                                         std::count(line.begin(), line.end(), ',') == 20) {
            result.walls.push_back(std::strtod(line.c_str() + comma + 1, nullptr));
            line.resize(comma);
        }
        result.text += line;
        if (end < text.size()) result.text += '\n';
        start = end + 1;
    }
    return result;
}
