// serveFile and file serving over a real folder: redirects, index pages, listings, content types,
// HEAD, the file-serving errors and the server's secrets.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "handlers/files/file_server.h"
#include "http/sniff.h"

namespace {

using files_test::configFor;
using files_test::request;
using testing_support::FakeResponseWriter;
using testing_support::TempDir;

// Calls brevant::serveFile directly on files written into a temporary folder and checks the
// status, headers and body it produces. Most tests go through serve(), which builds the request,
// runs the handler on a FakeResponseWriter and returns plain values; the fixture's SetUp must have
// filled the folder and built the config by then. Permission tests use serveAsUnprivileged(),
// which makes the same call in a forked child without root. ServerSecrets extends the same folder
// with database files, a key and links that lead to them. The date below lies after the files'
// modification times, so a conditional request carrying it gets 304 for a readable file.
const std::string kFarFuture = "Fri, 01 Jan 2100 00:00:00 GMT";

// Holds its own values, because the FakeResponseWriter they are taken from ends with serve().
struct Served {
  int code;
  http::Headers headers;
  std::string body;
};

// Runs serveFile for a request whose own URL is `target` and whose cleaned path is `cleaned`
// (the URL path when empty).
Served serve(const brevant::Config& config, const std::string& target, std::string cleaned = "",
             const std::string& method = "GET", std::vector<std::pair<std::string, std::string>> headers = {}) {
  FakeResponseWriter w;
  http::Request r = request(method, target, headers);
  // Filled in after the request is built, since the fallback is the request's parsed path. The
  // query stays in the request, where the redirects take it from: "/index.html?x=1" must lead to
  // "./?x=1".
  if (cleaned.empty()) cleaned = r.path;
  brevant::serveFile(w, r, cleaned, config);
  return {w.code(), w.sentHeaders(), w.body()};
}

class FileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("index.html", "<h1>home</h1>\n");
    dir.write("notes.txt", "some notes\n");
    dir.write("page.htm", "<p>page</p>");
    dir.write("b.txt", "bee\n");
    dir.write("style.css", "p{}\n");
    // The upper-case extension has to be matched without regard to case. The bytes are no JPEG, so
    // the expected image/jpeg can only come from the name.
    dir.write("PHOTO.JPG", "not really a jpeg");
    dir.write("table.csv", "a,b\n");
    dir.write("docs/index.html", "<p>docs</p>\n");
    dir.write("guide/docs/index.html", "<p>guide docs</p>\n");
    // This folder has no index.html, so "/list/" answers with a listing. Its names cover a space,
    // a colon, URL delimiters, HTML special characters, UTF-8 bytes and an upper-case letter.
    // ListingIsSortedEscapedAndExact compares the whole page, so an entry added here must be added
    // there too.
    dir.write("list/a b.txt", "x");
    dir.mkdir("list/img");
    dir.write("list/x:y", "x");
    dir.write("list/q?#%.txt", "x");
    dir.write("list/<&>\"'.txt", "x");
    dir.write("list/caf\xc3\xa9", "x");
    dir.write("list/Z.txt", "x");
    // configFor puts KeyFile outside this folder, so none of the files above is the server's key.
    // ServerSecrets changes that for its own tests.
    config = configFor(dir);
  }
  TempDir dir;
  brevant::Config config;
};

// One request with the whole answer expected for it. target and cleaned are separate because the
// handler looks at both: "/a/../b.txt" is refused for its own ".." although the cleaned "/b.txt"
// exists.
struct RouteCase {
  std::string name;
  std::string target;   // the request's own URL (path and query)
  std::string cleaned;  // the path the router hands over ("" = the URL path)
  int status;
  std::string location;  // expected Location ("" = none)
  std::string body;      // expected body (checked when status is not 301)
};

// Adds only the parameter interface, because FileServer already derives from ::testing::Test and a
// second Test base would be ambiguous.
class FileServerRoutes : public FileServer, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(FileServerRoutes, Answers) {
  const RouteCase& c = GetParam();
  Served s = serve(config, c.target, c.cleaned);
  EXPECT_EQ(s.code, c.status);
  EXPECT_EQ(s.headers.get("Location"), c.location);
  // Compared in every row, redirects included, so a 301 has to come with an empty body.
  EXPECT_EQ(s.body, c.body);
}

// Redirects are relative and name only the last path element: "/guide/docs" answers "docs/", which
// a client resolves to "/guide/docs/". The ".." check works on whole elements split at slashes or
// backslashes, so "a..b" and "..x" pass. The NUL rows give explicit lengths because a plain C
// string would end at the NUL: "/notes.txt" is 10 bytes, plus the NUL and "x" makes 12, and the 15
// bytes of "404 Not Found: " and a newline bring the body to 28.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileServerRoutes,
    ::testing::Values(
        RouteCase{"RootServesIndex", "/", "", 200, "", "<h1>home</h1>\n"},
        RouteCase{"IndexRedirectsToDot", "/index.html", "", 301, "./", ""},
        RouteCase{"IndexRedirectKeepsQuery", "/index.html?x=1", "", 301, "./?x=1", ""},
        RouteCase{"NestedIndexRedirect", "/docs/index.html", "", 301, "./", ""},
        RouteCase{"DirectoryWithoutSlash", "/docs", "", 301, "docs/", ""},
        RouteCase{"DirectoryRedirectKeepsQuery", "/guide/docs?a=b", "", 301, "docs/?a=b", ""},
        RouteCase{"DirectoryIndexPage", "/docs/", "", 200, "", "<p>docs</p>\n"},
        RouteCase{"FileWithTrailingSlashIsMissing", "/notes.txt/", "", 404, "", "404 Not Found: /notes.txt/\n"},
        RouteCase{"DotDotInOwnUrl", "/a/../b.txt", "/b.txt", 400, "", "invalid URL path\n"},
        RouteCase{"DotDotWithBackslashes", "/a\\..\\b.txt", "/b.txt", 400, "", "invalid URL path\n"},
        RouteCase{"DotsInsideNamesPass", "/a..b/..x", "/b.txt", 200, "", "bee\n"},
        RouteCase{"MissingFile", "/nope.txt", "", 404, "", "404 Not Found: /nope.txt\n"},
        RouteCase{"NulByteIsMissing", std::string("/notes.txt\0x", 12), "", 404, "",
                  std::string("404 Not Found: /notes.txt\0x\n", 28)},
        RouteCase{"OverlongNameIsMissing", "/" + std::string(5000, 'a'), "", 404, "",
                  "404 Not Found: /" + std::string(5000, 'a') + "\n"},
        RouteCase{"PathThroughAFile", "/notes.txt/more", "", 404, "", "404 Not Found: /notes.txt/more\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FileServer, ListingIsSortedEscapedAndExact) {
  Served s = serve(config, "/list/");
  EXPECT_EQ(s.code, 200);
  EXPECT_EQ(s.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(s.headers.get("Last-Modified").empty());
  // The order is by byte value, so "<" (0x3C) comes before "Z" (0x5A) and "Z" before "a" (0x61).
  // Each name is escaped twice in different ways: percent-encoded in the href, as HTML entities in
  // the visible text. "x:y" gets "./" in front because a client would otherwise read "x:" as a URL
  // scheme.
  EXPECT_EQ(s.body,
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"%3C&%3E%22%27.txt\">&lt;&amp;&gt;&#34;&#39;.txt</a>\n"
            "<a href=\"Z.txt\">Z.txt</a>\n"
            "<a href=\"a%20b.txt\">a b.txt</a>\n"
            "<a href=\"caf%C3%A9\">caf\xc3\xa9</a>\n"
            "<a href=\"img/\">img/</a>\n"
            "<a href=\"q%3F%23%25.txt\">q?#%.txt</a>\n"
            "<a href=\"./x:y\">x:y</a>\n"
            "</pre>\n");
}

TEST_F(FileServer, ListingShowsLinkedDirectoryWithoutSlash) {
  // A link is listed as what it is (a link), like any entry that is not itself a directory.
  ASSERT_EQ(::symlink("img", dir.file("list/zlink").c_str()), 0);
  Served s = serve(config, "/list/");
  EXPECT_NE(s.body.find("<a href=\"zlink\">zlink</a>\n"), std::string::npos) << s.body;
}

TEST_F(FileServer, DirectoryAnswersOnlyIfModifiedSince) {
  Served first = serve(config, "/list/");
  // Sending back the folder's own date makes the test independent of when the folder was written,
  // and checks that an equal date counts as not modified.
  std::string lm = first.headers.get("Last-Modified");
  Served cached = serve(config, "/list/", "", "GET", {{"If-Modified-Since", lm}});
  EXPECT_EQ(cached.code, 304);
  EXPECT_EQ(cached.body, "");
  EXPECT_EQ(cached.headers.get("Last-Modified"), "");  // 304 comes before Last-Modified for a directory
  // Other conditionals are not looked at for a directory.
  Served unconditional = serve(config, "/list/", "", "GET", {{"If-Match", "\"x\""}, {"Range", "bytes=0-1"}});
  // On a file the same If-Match would give 412, so a 200 shows that neither header was applied.
  EXPECT_EQ(unconditional.code, 200);
}

struct TypeCase {
  std::string file;
  std::string type;
};

class ContentTypes : public FileServer, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ContentTypes, FromExtension) {
  Served s = serve(config, "/" + GetParam().file);
  EXPECT_EQ(s.code, 200);
  EXPECT_EQ(s.headers.get("Content-Type"), GetParam().type);
  EXPECT_EQ(s.headers.get("Accept-Ranges"), "bytes");
  // Checked against the body actually recorded, so the cases need no sizes of their own.
  EXPECT_EQ(s.headers.get("Content-Length"), std::to_string(s.body.size()));
}

// No name generator is passed, so gtest names the cases by index: PHOTO.JPG is reported as
// FromExtension/2. Inserting a row in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ContentTypes,
                         ::testing::Values(TypeCase{"page.htm", "text/html; charset=utf-8"},
                                           TypeCase{"style.css", "text/css; charset=utf-8"},
                                           TypeCase{"PHOTO.JPG", "image/jpeg"},
                                           // registered on the system, text gets a charset
                                           TypeCase{"notes.txt", "text/plain; charset=utf-8"},
                                           TypeCase{"table.csv", "text/csv; charset=utf-8"}));

TEST_F(FileServer, SniffsOnlyTheFirst512BytesWithoutExtension) {
  // The ten NUL bytes start right after the 512th byte. A handler that passed more than 512 bytes
  // to the sniffer would see them and no longer call the file text.
  std::string text = std::string(512, 'a') + std::string(10, '\0');
  dir.write("plain", text);
  // The length is given because the NUL in the middle would otherwise cut the content to "ab".
  dir.write("binary", std::string("ab\0cd", 5));
  Served plain = serve(config, "/plain");
  Served binary = serve(config, "/binary");
  // The expectation comes from the sniffer itself, so this checks which bytes the handler passes
  // to it, whatever the sniffer answers.
  EXPECT_EQ(plain.headers.get("Content-Type"), http::detectContentType(text.substr(0, 512)));
  // The bytes read for sniffing must still be sent, so the body is compared from its first byte.
  EXPECT_EQ(plain.body, text);
  EXPECT_EQ(binary.headers.get("Content-Type"), http::detectContentType(std::string("ab\0cd", 5)));
  // The literal types below hold only for a working sniffer. GTEST_SKIP leaves the test here, but
  // a failure recorded above still counts.
  if (http::detectContentType("hello") != "text/plain; charset=utf-8") GTEST_SKIP() << "sniffer not built yet";
  EXPECT_EQ(plain.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(binary.headers.get("Content-Type"), "application/octet-stream");
}

TEST_F(FileServer, HeadHasTheHeadersOfGetAndNoBody) {
  Served get = serve(config, "/notes.txt");
  Served head = serve(config, "/notes.txt", "", "HEAD");
  EXPECT_EQ(head.code, 200);
  EXPECT_EQ(head.body, "");
  // Compared with the GET answer instead of constants, so the two methods cannot drift apart.
  // Content-Length therefore has to give the size of the body that HEAD leaves out.
  for (const char* name : {"Content-Type", "Content-Length", "Last-Modified", "Accept-Ranges"}) {
    EXPECT_EQ(head.headers.get(name), get.headers.get(name)) << name;
  }
}

TEST_F(FileServer, EpochTimeMeansNoLastModified) {
  std::string path = dir.file("old.txt");
  dir.write("old.txt", "old");
  struct timespec times[2] = {{0, 0}, {0, 0}};
  // Set after the file is written, because writing would put the current time back.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // Taken as a real time, the epoch would fail one of these conditions: it is older than 1994,
  // which would give 304, and newer than 1960, which would give 412. The 200 shows that both are
  // ignored when the time counts as unknown.
  Served s = serve(config, "/old.txt", "", "GET",
                   {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"},
                    {"If-Unmodified-Since", "Sun, 06 Nov 1960 08:49:37 GMT"}});
  EXPECT_EQ(s.code, 200);
  EXPECT_FALSE(s.headers.has("Last-Modified"));
  EXPECT_EQ(s.body, "old");
}

TEST_F(FileServer, FifoNeverBlocksTheRequest) {
  // Nobody opens these pipes for writing, so an ordinary blocking open for reading would wait
  // forever and hang the suite.
  ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
  // The extension gives the type, so nothing has to be read, and the pipe is answered as an empty
  // file.
  Served typed = serve(config, "/pipe.txt");
  EXPECT_EQ(typed.code, 200);
  EXPECT_EQ(typed.headers.get("Content-Length"), "0");
  // Without an extension the content must be sniffed and the position set back afterwards, which a
  // pipe cannot do.
  Served sniffed = serve(config, "/pipe");
  EXPECT_EQ(sniffed.code, 500);
  EXPECT_EQ(sniffed.body, "seeker can't seek\n");
}

// Runs serveFile in a child process that has given up root, so that permissions hold even when the
// suite runs as root. Returns "<status> <body>"; with `headers`, the named response headers as
// "Name=value;" come before the body.
std::string serveAsUnprivileged(const brevant::Config& config, const std::string& path,
                                const std::vector<std::string>& headers = {},
                                const std::vector<std::pair<std::string, std::string>>& requestHeaders = {}) {
  // The pipe carries the answer back, since the child's memory, and so its recorded response, is
  // not visible to the parent.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The child leaves through _exit on its paths below, so that the destructors and exit handlers
  // copied from the parent do not run a second time.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group has to go first: once setuid has given up root, setgid would no longer be allowed.
    // When the suite does not run as root, the child keeps its identity.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    FakeResponseWriter w;
    http::Request r = request("GET", path, requestHeaders);
    // Headers a caller may have set before; an error reply must not keep them.
    w.header().set("Cache-Control", "max-age=60");
    w.header().set("Etag", "\"v1\"");
    brevant::serveFile(w, r, path, config);
    std::string out = std::to_string(w.code()) + " ";
    // A header that is not set shows up as "Name=;", which lets a test demand its absence within
    // the same string.
    for (const std::string& name : headers) out += name + "=" + w.sentHeaders().get(name) + ";";
    out += w.body();
    ssize_t ignored = ::write(fds[1], out.data(), out.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's own write end is closed before reading, because read() reports the end only once
  // no write end is open. A child that stopped early leaves this string empty, which matches none
  // of the expected answers.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // The child is waited for only after the pipe is drained. In the other order, a child blocked on
  // a full pipe would never exit and both would hang.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(FileServer, UnreadableEntriesAreForbidden) {
  // Mode 0000 denies the owner as well, so the test also holds when the suite runs without root
  // and the child is the owner.
  dir.write("secret.txt", "hidden", 0000);
  dir.mkdir("closed");
  // Written before the mode is narrowed, since without root nobody could create a file in the
  // folder afterwards.
  dir.write("closed/inner.txt", "x");
  ::chmod(dir.file("closed").c_str(), 0111);  // may be entered, not read
  EXPECT_EQ(serveAsUnprivileged(config, "/secret.txt",
                                {"Cache-Control", "Etag", "Last-Modified", "X-Content-Type-Options"}),
            "403 Cache-Control=;Etag=;Last-Modified=;X-Content-Type-Options=nosniff;403 Forbidden\n");
  // The first 403 is the status, the second the start of the body.
  EXPECT_EQ(serveAsUnprivileged(config, "/closed/"), "403 403 Forbidden\n");
  // Opening a file by name needs only the right to pass through its folder, not to read it.
  EXPECT_EQ(serveAsUnprivileged(config, "/closed/inner.txt"), "200 x");
  // A revalidation is no way round: the file is still one that cannot be read.
  EXPECT_EQ(serveAsUnprivileged(config, "/secret.txt", {}, {{"If-Modified-Since", kFarFuture}}), "403 403 Forbidden\n");
  // The readable counterpart: the same header does give 304 here, with an empty body after the
  // space.
  EXPECT_EQ(serveAsUnprivileged(config, "/closed/inner.txt", {}, {{"If-Modified-Since", kFarFuture}}), "304 ");
  // A folder that may not be entered hides what is inside it: missing, not forbidden.
  ::chmod(dir.file("closed").c_str(), 0000);
  EXPECT_EQ(serveAsUnprivileged(config, "/closed/inner.txt"), "404 404 Not Found: /closed/inner.txt\n");
}

// Puts the server's own database files and key inside the served folder, together with links that
// reach them under harmless names.
class ServerSecrets : public FileServer {
 protected:
  void SetUp() override {
    // Runs first because it assigns the whole config and would overwrite the KeyFile set below.
    FileServer::SetUp();
    for (const char* name : {"data.db", "data.db-journal", "data.db-wal", "data.db-shm"}) dir.write(name, "SQLite");
    dir.write("certs/key.pem", "PRIVATE KEY");
    // Has the database's name but not its place, to show that the name alone does not hide a file.
    dir.write("sub/data.db", "not the server's");
    // With this page present a missing file answers 200 with this body, so the tests recognise a
    // hidden file by the body and not by the status.
    dir.write("404.html", "custom 404\n");
    // Link targets are resolved from the folder holding the link: "../certs" in sub is the certs
    // folder, and ".." there is the base itself. So "/sub/up/data.db" names the server's database
    // through a link.
    ASSERT_EQ(::symlink("data.db", dir.file("innocent.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../certs", dir.file("sub/keys").c_str()), 0);
    ASSERT_EQ(::symlink("..", dir.file("sub/up").c_str()), 0);
    config.KeyFile = dir.file("certs/key.pem");
  }
};

TEST_F(ServerSecrets, AreAnsweredAsMissing) {
  // Covers the plain names, a link to the file, a link to the key's folder, a link back to the
  // base, and a trailing slash.
  for (std::string path : {"/data.db", "/data.db-journal", "/data.db-wal", "/data.db-shm", "/certs/key.pem",
                           "/innocent.txt", "/sub/keys/key.pem", "/sub/up/data.db", "/data.db/"}) {
    Served s = serve(config, path);
    EXPECT_EQ(s.code, 200) << path;
    EXPECT_EQ(s.body, "custom 404\n") << path;
    EXPECT_FALSE(s.headers.has("Content-Range")) << path;
  }
  // The URL the client sent may differ from the cleaned path: "/./data.db" and "//data.db".
  EXPECT_EQ(serve(config, "/./data.db", "/data.db").body, "custom 404\n");
  EXPECT_EQ(serve(config, "//data.db", "/data.db").body, "custom 404\n");
  // Another folder's data.db is ordinary content.
  EXPECT_EQ(serve(config, "/sub/data.db").body, "not the server's");
}

TEST_F(ServerSecrets, RevalidatingThemGetsTheSameAnswers) {
  // A date after every file's: any file that is served answers 304.
  const std::vector<std::pair<std::string, std::string>> revalidate = {{"If-Modified-Since", kFarFuture}};
  // Secrets answer as a missing file does (the site's 404 page, revalidated as well).
  ASSERT_EQ(serve(config, "/missing.txt", "", "GET", revalidate).code, 304);
  ASSERT_EQ(serve(config, "/missing.txt").body, "custom 404\n");
  // While the page exists, a missing file revalidates to 304 just as a served one does, so the two
  // could not be told apart. Without it, a missing file is a plain 404.
  ASSERT_EQ(::unlink(dir.file("404.html").c_str()), 0);
  for (std::string path : {"/data.db", "/data.db-wal", "/certs/key.pem", "/innocent.txt", "/sub/keys/key.pem",
                           "/sub/up/data.db", "/data.db/"}) {
    Served s = serve(config, path, "", "GET", revalidate);
    EXPECT_EQ(s.code, 404) << path;
    EXPECT_EQ(s.body, "404 Not Found: " + path + "\n") << path;
  }
  // An ordinary link, to show that links are not refused as such, only those that end at a secret.
  ASSERT_EQ(::symlink("notes.txt", dir.file("linked.txt").c_str()), 0);
  for (std::string path : {"/notes.txt", "/linked.txt", "/sub/data.db", "/sub/up/notes.txt"}) {
    Served s = serve(config, path, "", "GET", revalidate);
    EXPECT_EQ(s.code, 304) << path;
    EXPECT_TRUE(s.headers.has("Last-Modified")) << path;
  }
  // The trailing slash decides before the date is looked at, so the existing notes.txt gives 404
  // and not 304.
  EXPECT_EQ(serve(config, "/notes.txt/", "", "GET", revalidate).code, 404);
}

TEST_F(ServerSecrets, KeyOutsideTheBaseIsNotAffectedAndListingsHideSecrets) {
  ASSERT_EQ(::unlink(dir.file("index.html").c_str()), 0);  // so that the base folder lists
  // This is the base folder under another name, so hiding has to depend on where entries really
  // are. innocent.txt must go too, because it leads to the database.
  Served listing = serve(config, "/sub/up/");
  EXPECT_EQ(listing.code, 200);
  EXPECT_EQ(listing.body.find("data.db"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("innocent.txt"), std::string::npos) << listing.body;
  // Guards against passing with an empty listing.
  EXPECT_NE(listing.body.find("notes.txt"), std::string::npos) << listing.body;
  Served keys = serve(config, "/certs/");
  EXPECT_EQ(keys.body.find("key.pem"), std::string::npos) << keys.body;

  // A copy, so that only the key's location differs from the fixture's config.
  brevant::Config other = config;
  TempDir outside;
  other.KeyFile = outside.write("key.pem", "K");
  dir.write("key.pem", "a file that happens to share the name");
  // Protection follows the configured file and not its name: this key.pem lies in the base, the
  // key in another folder.
  EXPECT_EQ(serve(other, "/key.pem").body, "a file that happens to share the name");
}

TEST_F(ServerSecrets, AreNeverAnIndexPage) {
  // An index page that leads to the database must be passed over, as if the folder had none.
  ASSERT_EQ(::symlink("../data.db", dir.file("sub/index.html").c_str()), 0);
  Served s = serve(config, "/sub/");
  EXPECT_EQ(s.code, 200);
  EXPECT_EQ(s.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(s.body.find("<pre>"), std::string::npos);  // the listing instead
  // The fixture wrote "SQLite" into the database files, so finding it here would mean their
  // content was sent.
  EXPECT_EQ(s.body.find("SQLite"), std::string::npos);
}

}  // namespace
