// Parse and compact write of device-style documents (a device log search
// result with its answer status) of about 1 KB, 10 KB and 100 KB, against
// pugixml and tinyxml2. Prints the speed ratios at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>
#include <tinyxml2.h>

#include "core/xml/XMLNode.h"

using namespace gafren;

namespace {

// Items are added until the text reaches nTarget, then the closing tags follow, so the result is
// somewhat larger than asked. All values derive from the item number, so every run of the program
// measures identical documents.
std::string makeDocument(size_t nTarget) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<CMSearchResult version=\"2.0\" xmlns=\"http://www.example.com/ver20/XMLSchema\">\n"
                    "<searchID>C7A1B3F2-0000-0001-A1B2-112233445566</searchID>\n"
                    "<responseStatus>true</responseStatus>\n<responseStatusStrg>MORE</responseStatusStrg>\n"
                    "<numOfMatches>0</numOfMatches>\n<matchList>\n";
    for (int i = 1; s.size() < nTarget; ++i) {
        char item[768];
        // Item 30 gets day 03, time 06:30, channel 15 and address 192.168.30.210. The entity, the
        // attribute and the CDATA section make the parsers do more than copy plain text. An item
        // takes roughly 400 characters, well within the buffer.
        std::snprintf(item, sizeof item,
                      "<searchMatchItem>\n"
                      "<logDescriptor>\n"
                      "<No>%d</No>\n"
                      "<LogTime>2024-03-%02dT%02d:%02d:17+08:00</LogTime>\n"
                      "<MajorType>Operation</MajorType>\n"
                      "<MinorType>remote &amp; local config</MinorType>\n"
                      "<ChannelId>%d</ChannelId>\n"
                      "<UserName>admin</UserName>\n"
                      "<RemoteAddress ipVersion=\"v4\">192.168.%d.%d</RemoteAddress>\n"
                      "<AdditionInfo><![CDATA[param=\"video\" <stream %d>]]></AdditionInfo>\n"
                      "</logDescriptor>\n"
                      "</searchMatchItem>\n",
                      i, 1 + i % 28, i % 24, i % 60, 1 + i % 16, i % 255, (i * 7) % 255, i);
        s += item;
    }
    s += "</matchList>\n</CMSearchResult>\n";
    return s;
}

// Built once, on first use, and indexed by the benchmark argument 0 to 2. The benchmarks call it
// ahead of their timed loops, so generating the text is not measured.
const std::vector<std::string>& documents() {
    static const std::vector<std::string> docs = {makeDocument(1024), makeDocument(10 * 1024),
                                                  makeDocument(100 * 1024)};
    return docs;
}

// Parse benchmarks pass the input size and write benchmarks the output size, so the throughput
// refers to the text read or produced.
void setBytes(benchmark::State& state, size_t nBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nBytes));
}

void BM_Parse_Gafren(benchmark::State& state) {
    const std::string& doc = documents()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        XMLParseResults r{};
        // The node lives for one iteration, so releasing the tree is timed along with parsing. The
        // other two parse benchmarks scope their documents the same way.
        XMLNode n = XMLNode::parseBuffer(doc.data(), doc.size(), nullptr, &r);
        benchmark::DoNotOptimize(n.data());
        if (r.error != XML_ERR_NONE) state.SkipWithError("parse failed");
    }
    setBytes(state, doc.size());
}

void BM_Parse_Pugixml(benchmark::State& state) {
    const std::string& doc = documents()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        pugi::xml_document d;
        // load_buffer parses a private copy and leaves the source intact, so the same document can
        // be parsed again; that copy is part of the measured time.
        pugi::xml_parse_result r = d.load_buffer(doc.data(), doc.size());
        benchmark::DoNotOptimize(d.first_child().internal_object());
        if (!r) state.SkipWithError("parse failed");
    }
    setBytes(state, doc.size());
}

void BM_Parse_Tinyxml2(benchmark::State& state) {
    const std::string& doc = documents()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        tinyxml2::XMLDocument d;
        if (d.Parse(doc.data(), doc.size()) != tinyxml2::XML_SUCCESS) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d.FirstChild());
    }
    setBytes(state, doc.size());
}

// pugixml delivers its output in pieces. Collecting them in a string makes the result an in-memory
// text, as in the other write benchmarks.
struct StringWriter : pugi::xml_writer {
    std::string s;
    void write(const void* p, size_t n) override { s.append(static_cast<const char*>(p), n); }
};

void BM_Write_Gafren(benchmark::State& state) {
    const std::string& doc = documents()[static_cast<size_t>(state.range(0))];
    // Parsed once outside the loop, so that only the writing is timed.
    XMLNode n = XMLNode::parseString(doc.c_str());
    size_t nOut = 0;
    for (auto _ : state) {
        std::string s = n.buildXMLString(false);
        nOut = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    setBytes(state, nOut);
}

void BM_Write_Pugixml(benchmark::State& state) {
    const std::string& doc = documents()[static_cast<size_t>(state.range(0))];
    pugi::xml_document d;
    // pugixml drops the XML declaration by default; parse_declaration keeps it as a node, so that
    // it is written out again.
    d.load_buffer(doc.data(), doc.size(), pugi::parse_default | pugi::parse_declaration);
    size_t nOut = 0;
    for (auto _ : state) {
        StringWriter w;
        // format_raw leaves out indentation and line breaks. format_no_declaration only suppresses
        // the declaration pugixml would generate itself; the one kept from the source is still
        // written.
        d.save(w, "", pugi::format_raw | pugi::format_no_declaration);
        nOut = w.s.size();
        benchmark::DoNotOptimize(w.s.data());
    }
    setBytes(state, nOut);
}

void BM_Write_Tinyxml2(benchmark::State& state) {
    const std::string& doc = documents()[static_cast<size_t>(state.range(0))];
    tinyxml2::XMLDocument d;
    d.Parse(doc.data(), doc.size());
    size_t nOut = 0;
    for (auto _ : state) {
        // A null file makes the printer write to memory, and true selects compact output. A new
        // printer per iteration keeps its text from piling up.
        tinyxml2::XMLPrinter printer(nullptr, true);
        d.Print(&printer);
        nOut = static_cast<size_t>(printer.CStrSize());
        benchmark::DoNotOptimize(printer.CStr());
    }
    setBytes(state, nOut);
}

// Registered side by side per document size, so that the machine's load
// changes as little as possible between the runs that a ratio compares.
void registerAll() {
    using Fn = void (*)(benchmark::State&);
    struct Entry {
        const char* lpszName;
        Fn fn;
    };
    // The order matters: registerAll picks entries by position, the three parsers first and then
    // the three writers in the same library order.
    const Entry kEntries[] = {
        {"BM_Parse_Gafren", BM_Parse_Gafren},     {"BM_Parse_Pugixml", BM_Parse_Pugixml},
        {"BM_Parse_Tinyxml2", BM_Parse_Tinyxml2}, {"BM_Write_Gafren", BM_Write_Gafren},
        {"BM_Write_Pugixml", BM_Write_Pugixml},   {"BM_Write_Tinyxml2", BM_Write_Tinyxml2},
    };
    for (int nOp = 0; nOp < 2; ++nOp) {
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                // For the write operation (1) and the third library (2) the index is 1 * 3 + 2 =
                // 5, BM_Write_Tinyxml2. With the library loop innermost, the three runs of one
                // size follow each other directly.
                const Entry& e = kEntries[nOp * 3 + k];
                benchmark::RegisterBenchmark(e.lpszName, e.fn)->Arg(i);
            }
        }
    }
}

// Keeps each run's time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // The key is the full run name, such as "BM_Parse_Gafren/0". Failed runs are not
            // stored, so time() returns 0 for them.
            if (!r.error_occurred) m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // If ours takes 2 µs and pugixml 3 µs, the line shows 1.50x. The byte count is that of the
    // source document, for the write lines too.
    void printRatios() const {
        static const char* const kSizes[] = {"1 KB", "10 KB", "100 KB"};
        std::printf("\nSpeed ratios (other library's time / ours; above 1 means faster):\n");
        for (const char* op : {"Parse", "Write"}) {
            for (int i = 0; i < 3; ++i) {
                double ours = time(op, "Gafren", i);
                double pugi = time(op, "Pugixml", i);
                double tiny = time(op, "Tinyxml2", i);
                // Our time is the divisor, so a missing one skips the line. A missing time of
                // another library prints as 0.00x.
                if (ours <= 0) continue;
                std::printf("  %s %-6s  vs pugixml %5.2fx   vs tinyxml2 %5.2fx   (%zu bytes)\n", op, kSizes[i],
                            pugi / ours, tiny / ours, documents()[static_cast<size_t>(i)].size());
            }
        }
    }

private:
    // Rebuilds the name under which registerAll registered the run. A registration option that
    // adds a suffix, such as UseRealTime, would make this lookup miss.
    double time(const char* op, const char* lib, int i) const {
        std::string key = std::string("BM_") + op + "_" + lib + "/" + std::to_string(i);
        auto it = m_times.find(key);
        return it == m_times.end() ? 0 : it->second;
    }
    std::map<std::string, double> m_times;
};

}  // namespace

// Registration has to come before the run, and the ratios after it, when the reporter has
// collected its times.
int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
