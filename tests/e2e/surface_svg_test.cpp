// surface.svg as a browser draws it: headless Chromium lays out every text of the picture,
// and none may overlap another or leave the picture; the drive's identity is in it. Without
// Chromium (scripts/setup.sh installs it) the test is skipped and says why.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/e2e_run.h"

using namespace qvt;
namespace fs = std::filesystem;

namespace {

std::string chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// Each text's box against the picture's and every other's; then the texts themselves.
constexpr const char* CHECK = R"(<pre id="result"></pre><script>
const svg = document.querySelector('svg').getBoundingClientRect();
const texts = [...document.querySelectorAll('svg text')];
const boxes = texts.map(t => ({r: t.getBoundingClientRect(), s: t.textContent}));
const out = [];
for (let i = 0; i < boxes.length; i++) {
  const a = boxes[i].r;
  if (a.left < svg.left - 0.5 || a.right > svg.right + 0.5 || a.top < svg.top - 0.5 ||
      a.bottom > svg.bottom + 0.5)
    out.push('OUTSIDE ' + boxes[i].s);
  for (let j = i + 1; j < boxes.length; j++) {
    const b = boxes[j].r;
    const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    if (x > 0.5 && y > 0.5) out.push('OVERLAP ' + boxes[i].s + ' WITH ' + boxes[j].s);
  }
}
out.push('TEXTS ' + texts.length);
out.push('ALL ' + texts.map(t => t.textContent).join(' | '));
document.getElementById('result').textContent = out.join('\n');
</script>)";

// The page's DOM after its script ran, as headless Chromium dumps it. Nothing leaves the
// machine: the only proxy is a closed local port and no host name resolves.
std::string render(const fs::path& page, const fs::path& profile) {
    const std::string cmd =
        chromium() +
        " --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --disable-default-apps --proxy-server=127.0.0.1:9 --host-resolver-rules='MAP * "
        "~NOTFOUND' --user-data-dir=" +
        profile.string() + " --dump-dom file://" + page.string() + " 2>/dev/null";
    std::string dom;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
        ::pclose(p);
    }
    return dom;
}

}  // namespace

TEST(SurfaceSvg, ABrowserDrawsNoTextOverAnotherAndShowsTheDrive) {
    if (chromium().empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh)";
    // The default bus's disk 1 (six bad blocks, slow READs), and a range of a few blocks.
    struct Case {
        const char* what;
        std::string keys;
    } cases[] = {
        {"the whole disk",
         "x d 1 t c Enter Enter Enter Enter Enter Enter Enter Enter Space Space e"},
        {"50 blocks", "x d 1 t c \"100\" Enter \"149\" Enter Space Space e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run_qvtest(c.keys);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string svg = r.file("surface.svg");
        ASSERT_NE(svg.find("<svg"), std::string::npos);
        const fs::path dir = fs::temp_directory_path() / ("qv-svg-" + std::to_string(::getpid()) +
                                                          "-" + std::to_string(&c - cases));
        fs::remove_all(dir);
        fs::create_directories(dir);
        {
            std::ofstream page(dir / "page.html");
            page << "<!DOCTYPE html><html><body style=\"margin:0\">" << svg.substr(svg.find("<svg"))
                 << CHECK << "</body></html>\n";
        }
        const std::string dom = render(dir / "page.html", dir / "profile");
        fs::remove_all(dir);
        const size_t from = dom.find("<pre id=\"result\">");
        ASSERT_NE(from, std::string::npos) << dom;
        const std::string result = dom.substr(from, dom.find("</pre>", from) - from);
        ASSERT_NE(result.find("TEXTS "), std::string::npos) << "chromium gave no result:\n" << dom;
        EXPECT_EQ(result.find("OVERLAP "), std::string::npos) << result;
        EXPECT_EQ(result.find("OUTSIDE "), std::string::npos) << result;
        for (const char* part : {"IBM DORS-31080", "serial QV765E0097", "2027-01-01 00:00 UTC"})
            EXPECT_NE(result.find(part), std::string::npos) << part << "\n" << result;
    }
}
