// The cross-built string routines must not reach themselves: the compiler
// can turn a byte loop into a call to memset or memcpy, which inside memset
// or memcpy recurses until the stack runs into the image. This reads the
// disassembly of the target archive and allows only the calls listed here.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <utility>

namespace {

struct Call {
    const char* from;
    const char* to;
};
constexpr Call expected_calls[] = {
    {"memmove", "memcpy"},  // only when a forward copy is safe
    {"strstr", "strlen"},
    {"strstr", "strncmp"},
};

constexpr const char* routines[] = {
    "memcpy", "memmove", "memset", "memcmp", "memchr", "strlen",
    "strnlen", "strcmp", "strncmp", "strstr", "strrchr",
};

struct Disassembly {
    std::set<std::string> functions;
    // Every symbol that a function refers to through a relocation, and the
    // target of every branch with link that has none.
    std::set<std::pair<std::string, std::string>> references;
};

// bl and blx with or without a condition; not bls, blt, ble (conditional b).
bool is_call(const std::string& mnemonic)
{
    static const std::set<std::string> conditions = {"",   "eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                                     "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};
    for (const char* stem : {"blx", "bl"}) {
        const std::string s = stem;
        if (mnemonic.compare(0, s.size(), s) == 0 && conditions.count(mnemonic.substr(s.size())) != 0) {
            return true;
        }
    }
    return false;
}

Disassembly disassemble(const std::string& archive)
{
    Disassembly d;
    const std::string command = std::string(DROVI_ARM_OBJDUMP) + " -dr '" + archive + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return d;
    }
    static const std::regex function_line(R"(^[0-9a-f]+ <([^>+]+)>:$)");
    static const std::regex instruction_line(R"(^\s+[0-9a-f]+:\t[0-9a-f ]+\t(\S+)\s*(.*)$)");
    static const std::regex relocation_line(R"(^\s+[0-9a-f]+: (R_ARM_\w+)\s+([^+\-\s]+))");
    static const std::regex branch_target(R"(<([^>+]+)(\+0x[0-9a-f]+)?>)");
    std::string current;
    std::string unrelocated_call;  // target of the last call, until a relocation names the real one
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        std::smatch m;
        if (std::regex_match(line, m, function_line)) {
            current = m[1];
            d.functions.insert(current);
            continue;
        }
        if (std::regex_search(line, m, relocation_line)) {
            // V4BX marks a bx for the linker and names no symbol.
            if (m[1] != "R_ARM_V4BX") {
                d.references.insert({current, m[2]});
            }
            unrelocated_call.clear();
            continue;
        }
        if (!unrelocated_call.empty()) {
            d.references.insert({current, unrelocated_call});
            unrelocated_call.clear();
        }
        std::smatch target;
        if (std::regex_match(line, m, instruction_line) && is_call(m[1])) {
            const std::string operands = m[2];
            if (std::regex_search(operands, target, branch_target)) {
                unrelocated_call = target[1];
            }
        }
    }
    if (!unrelocated_call.empty()) {
        d.references.insert({current, unrelocated_call});
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return d;
}

TEST(StringTargetCalls, OnlyTheExpectedCallsBetweenTheRoutines)
{
    const Disassembly d = disassemble(DROVI_STRING_ARCHIVE);
    for (const char* routine : routines) {
        EXPECT_EQ(d.functions.count(routine), 1u) << routine << " is missing from " << DROVI_STRING_ARCHIVE;
    }
    for (const auto& [from, to] : d.references) {
        bool expected = false;
        for (const auto& call : expected_calls) {
            expected = expected || (from == call.from && to == call.to);
        }
        EXPECT_TRUE(expected) << from << " refers to " << to;
    }
}

}  // namespace
