// Converter benchmark helper for bench/markdown.sh.
//   markdown_bench generate BYTES      writes a mixed Markdown document of about BYTES bytes to stdout
//   markdown_bench convert             converts stdin with the server's converter, HTML to stdout
//   markdown_bench throughput FILE [SECONDS]
//       prints the throughput of the server's converter and, on the same text, of plain cmark-gfm
//       (table, strikethrough and autolink attached, its own HTML renderer) in MiB per CPU second of
//       one thread, then the converter's wall-clock MiB/s on one thread and on two threads at once.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <time.h>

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

// One section of a typical documentation page; `n` varies the text so that ids and links differ.
std::string section(int n) {
  std::string s;
  s += "## Section " + std::to_string(n) + ": \"Getting started\" -- part " + std::to_string(n % 7) + "\n\n";
  s += "This is a paragraph with *emphasis*, **strong text**, `inline code` and a [link](https://example.com/" +
       std::to_string(n) + "). It's 1/2 done... (c) 2024 -- see the [notes](./notes.md) and www.example.org.\n";
  s += "A second line with ~~old~~ text, a footnote[^f" + std::to_string(n) + "] and math $x_" +
       std::to_string(n) + "^2$.\n\n";
  s += "- first item with `code`\n- second item with a [relative](/docs/page.html) link\n- third item\n\n";
  s += "1. one\n2. two\n3. three\n\n";
  s += "| Name | Value | Note |\n|:-----|------:|:----:|\n| alpha | " + std::to_string(n) +
       " | \"quoted\" |\n| beta | 2.5 | --- |\n\n";
  s += "```cpp\nint main() { return " + std::to_string(n) + "; }\n```\n\n";
  s += "Term " + std::to_string(n) + "\n: A definition of the term.\n\n";
  s += "> A quote with 'single quotes' and an ellipsis...\n\n";
  s += "[^f" + std::to_string(n) + "]: The footnote text.\n\n";
  return s;
}

std::string generate(size_t bytes) {
  std::string doc = "# Benchmark document\n\n";
  for (int n = 1; doc.size() < bytes; ++n) doc += section(n);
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

std::string plainCmark(const std::string& text) {
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser);
  char* html = cmark_render_html(root, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
  std::string out(html);
  std::free(html);
  cmark_node_free(root);
  cmark_parser_free(parser);
  return out;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs `convert` on `text` for about `seconds` of this thread's CPU time; returns MiB per CPU second,
// which other processes on the machine do not disturb.
template <typename Convert>
double cpuThroughput(const std::string& text, double seconds, Convert convert) {
  convert(text);  // warm up: first-use set-up, allocator
  long conversions = 0;
  double start = threadCpuSeconds(), used = 0;
  do {
    std::string html = convert(text);
    if (html.empty()) std::abort();
    ++conversions;
    used = threadCpuSeconds() - start;
  } while (used < seconds);
  return static_cast<double>(conversions) * static_cast<double>(text.size()) / (1 << 20) / used;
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
    std::cout << generate(std::strtoull(argv[2], nullptr, 10));
    return 0;
  }
  if (mode == "convert") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    std::cout << brevant::markdown::markdownToHtml(ss.str());
    return 0;
  }
  if (mode == "throughput" && argc > 2) {
    cmark_gfm_core_extensions_ensure_registered();
    std::string text = readFileOrDie(argv[2]);
    double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
    auto ours = [](const std::string& t) { return brevant::markdown::markdownToHtml(t); };
    double plain = cpuThroughput(text, seconds, plainCmark);
    double single = cpuThroughput(text, seconds, ours);
    double oneWall = wallThroughput(text, seconds, 1, ours);
    double twoWall = wallThroughput(text, seconds, 2, ours);
    std::printf("document: %.2f MiB\n", static_cast<double>(text.size()) / (1 << 20));
    std::printf("plain cmark-gfm library (table, strikethrough, autolink): %8.1f MiB per CPU second\n", plain);
    std::printf("brevant converter (every extension and pass):            %8.1f MiB per CPU second "
                "(%+.0f%% time over plain)\n",
                single, (plain / single - 1) * 100);
    std::printf("brevant converter, wall clock: 1 thread %.1f MiB/s, 2 threads at once %.1f MiB/s\n", oneWall,
                twoWall);
    return 0;
  }
  std::fprintf(stderr, "usage: markdown_bench generate BYTES | convert | throughput FILE [SECONDS]\n");
  return 2;
}
