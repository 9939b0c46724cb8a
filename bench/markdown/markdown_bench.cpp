// Converter benchmark helper for bench/markdown.sh.
//   markdown_bench generate BYTES [dense]
//       writes a Markdown document of about BYTES bytes to stdout: a typical documentation page, or
//       with "dense" one that uses every extension in every section
//   markdown_bench convert             converts stdin with the server's converter, HTML to stdout
//   markdown_bench throughput FILE [SECONDS]
//       prints the throughput of the server's converter and, on the same text, of plain cmark-gfm
//       (table, strikethrough and autolink attached, its own HTML renderer) in MiB per CPU second of
//       one thread (best of alternating runs), then the converter's wall-clock MiB/s on one thread
//       and on two threads at once.
//   markdown_bench repeat ours|plain|footnotes FILE COUNT
//       converts FILE COUNT times with one converter and prints nothing but the output size: a
//       steady-state workload to run under valgrind --tool=callgrind (instruction counts are
//       repeatable on a shared machine where times are not)
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "handlers/markdown/markdown_converter.h"

namespace {

using Clock = std::chrono::steady_clock;

// One section of a documentation page; `n` varies the text so that ids and links differ. A dense
// section uses every extension; a typical one is mostly prose with lists, and uses the rarer
// extensions (footnotes, definition lists, math, tables) only every few sections.
std::string section(int n, bool dense) {
  std::string k = std::to_string(n);
  std::string s = "## Section " + k + ": getting started with part " + std::to_string(n % 7) + "\n\n";
  s += "This paragraph explains the part with *emphasis*, **strong words**, `inline code` and a [link](https://example.com/" +
       k + "). It's about half done -- the rest follows in the [notes](./notes.md) and on www.example.org.\n";
  s += "A second line keeps the paragraph going with \"quoted words\", a number like 42 and a few more words to read.\n\n";
  s += "Another paragraph follows, written as plain prose: the server reads the document, converts it and places it\n"
       "into the page template, so that every request sees the current file on disk without any cache in between.\n\n";
  s += "- first item with `code`\n- second item with a [relative](/docs/page.html) link\n- third item\n\n";
  if (dense || n % 4 == 0) {
    s += "| Name | Value | Note |\n|:-----|------:|:----:|\n| alpha | " + k + " | \"quoted\" |\n| beta | 2.5 | --- |\n\n";
    s += "```cpp\nint main() { return " + k + "; }\n```\n\n";
  }
  if (dense || n % 10 == 0) {
    s += "Some ~~old~~ text, 1/2 a footnote[^f" + k + "] and math $x_" + k + "^2$...\n\n";
    s += "Term " + k + "\n: A definition of the term.\n\n";
    s += "> A quote with 'single quotes' and an ellipsis...\n\n";
    s += "[^f" + k + "]: The footnote text.\n\n";
  }
  return s;
}

std::string generate(size_t bytes, bool dense) {
  std::string doc = "# Benchmark document\n\n";
  for (int n = 1; doc.size() < bytes; ++n) doc += section(n, dense);
  return doc;
}

std::string readFileOrDie(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// cmark-gfm as its command line tool runs it: table, strikethrough and autolink attached, its own
// HTML renderer, and its arena allocator (reset after each conversion; one thread only).
std::string cmarkWithOptions(const std::string& text, int options) {
  cmark_mem* arena = cmark_get_arena_mem_allocator();
  cmark_parser* parser = cmark_parser_new_with_mem(options, arena);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser);
  char* html = cmark_render_html_with_mem(root, options, cmark_parser_get_syntax_extensions(parser), arena);
  std::string out(html);
  cmark_arena_reset();
  return out;
}

std::string plainCmark(const std::string& text) { return cmarkWithOptions(text, CMARK_OPT_UNSAFE); }

// The same with cmark-gfm's footnote option, which the server's converter needs for footnotes.
std::string plainCmarkWithFootnotes(const std::string& text) {
  return cmarkWithOptions(text, CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES);
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of this thread for one conversion of `text` by `convert`.
template <typename Convert>
double cpuSecondsOnce(const std::string& text, Convert convert) {
  double start = threadCpuSeconds();
  std::string html = convert(text);
  if (html.empty()) std::abort();
  return threadCpuSeconds() - start;
}

// Converts `text` with `first` and `second` in alternation for about `seconds` of CPU time and keeps
// the fastest conversion of each: on a shared machine the minimum is the figure other processes
// disturb least. Returns MiB per CPU second for both.
template <typename First, typename Second>
std::pair<double, double> bestCpuThroughput(const std::string& text, double seconds, First first, Second second) {
  first(text);  // warm up: first-use set-up, allocator
  second(text);
  double bestFirst = 1e9, bestSecond = 1e9, spent = 0;
  for (int round = 0; round < 5 || spent < seconds; ++round) {
    double a = cpuSecondsOnce(text, first), b = cpuSecondsOnce(text, second);
    bestFirst = std::min(bestFirst, a);
    bestSecond = std::min(bestSecond, b);
    spent += a + b;
  }
  double mib = static_cast<double>(text.size()) / (1 << 20);
  return {mib / bestFirst, mib / bestSecond};
}

// Runs `convert` on `text` for about `seconds` of wall time on `threads` threads; returns MiB/s over
// all threads together.
template <typename Convert>
double wallThroughput(const std::string& text, double seconds, int threads, Convert convert) {
  std::atomic<long> conversions{0};
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      do {
        std::string html = convert(text);
        if (html.empty()) std::abort();
        conversions.fetch_add(1);
      } while (Clock::now() < deadline);
    });
  }
  for (auto& th : pool) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(conversions.load()) * static_cast<double>(text.size()) / (1 << 20) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc > 2) {
    bool dense = argc > 3 && std::string(argv[3]) == "dense";
    std::cout << generate(std::strtoull(argv[2], nullptr, 10), dense);
    return 0;
  }
  if (mode == "convert") {
    std::string text;
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
    std::string html = brevant::markdown::markdownToHtml(text);
    std::fwrite(html.data(), 1, html.size(), stdout);
    return 0;
  }
  if (mode == "throughput" && argc > 2) {
    cmark_gfm_core_extensions_ensure_registered();
    std::string text = readFileOrDie(argv[2]);
    double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
    auto ours = [](const std::string& t) { return brevant::markdown::markdownToHtml(t); };
    auto [plain, single] = bestCpuThroughput(text, seconds, plainCmark, ours);
    auto [withFootnotes, again] = bestCpuThroughput(text, seconds, plainCmarkWithFootnotes, ours);
    single = std::max(single, again);
    double oneWall = wallThroughput(text, seconds, 1, ours);
    double twoWall = wallThroughput(text, seconds, 2, ours);
    std::printf("document: %.2f MiB\n", static_cast<double>(text.size()) / (1 << 20));
    std::printf("plain cmark-gfm as its command line tool runs it:        %8.1f MiB per CPU second (best run)\n",
                plain);
    std::printf("the same with cmark-gfm's footnote option on:            %8.1f MiB per CPU second (best run)\n",
                withFootnotes);
    std::printf("brevant converter (every extension and pass):            %8.1f MiB per CPU second (best run), "
                "%+.0f%% time over plain, %+.0f%% over plain with footnotes\n",
                single, (plain / single - 1) * 100, (withFootnotes / single - 1) * 100);
    std::printf("brevant converter, wall clock: 1 thread %.1f MiB/s, 2 threads at once %.1f MiB/s\n", oneWall,
                twoWall);
    double overhead = (plain / single - 1) * 100;
    std::printf("limit: at most +30%% time over plain cmark-gfm: %+.0f%%, %s\n", overhead,
                overhead <= 30 ? "met" : "NOT met");
    return 0;
  }
  if (mode == "repeat" && argc > 4) {
    cmark_gfm_core_extensions_ensure_registered();
    std::string which = argv[2];
    std::string text = readFileOrDie(argv[3]);
    long count = std::atol(argv[4]);
    size_t bytes = 0;
    for (long i = 0; i < count; ++i) {
      if (which == "plain") bytes += plainCmark(text).size();
      else if (which == "footnotes") bytes += plainCmarkWithFootnotes(text).size();
      else bytes += brevant::markdown::markdownToHtml(text).size();
    }
    std::printf("%zu bytes of HTML\n", bytes);
    return 0;
  }
  std::fprintf(stderr,
               "usage: markdown_bench generate BYTES [dense] | convert | throughput FILE [SECONDS] | "
               "repeat ours|plain|footnotes FILE COUNT\n");
  return 2;
}
