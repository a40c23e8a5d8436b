// Spawns qvtest with a scripted terminal and collects what it left behind.
#include "support/e2e_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qvt {
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const plat::ScreenDump& RunResult::dump(const std::string& label) const {
    for (auto it = dumps.rbegin(); it != dumps.rend(); ++it)
        if (it->label == label) return *it;
    static plat::ScreenDump none{};
    ADD_FAILURE() << "no screen dump labelled '" << label << "'; stderr: " << err;
    return none;
}

std::string RunResult::row(const std::string& label, int r) const {
    return plat::dump_row(dump(label), r);
}

std::string RunResult::file(const std::string& name) const {
    return file_text(fs::path(work_dir) / name);
}

std::string cells_text(const plat::ScreenDump& d, int col, int row, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += char(d.cells[row * 160 + (col + i) * 2]);
    return s;
}

std::string screen_lines(const plat::ScreenDump& d) {
    std::string s;
    for (int r = 0; r < 25; ++r) s += cells_text(d, 0, r, 80) + "\n";
    return s;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

RunOptions options(std::map<std::string, std::string> env,
                   std::map<std::string, std::string> files) {
    RunOptions o;
    o.env = std::move(env);
    o.files = std::move(files);
    return o;
}

RunResult run_qvtest(const std::string& script, const RunOptions& opt) {
    RunResult r;
    if (opt.work_dir.empty()) {
        char tmpl[] = "/tmp/qvtest-e2e-XXXXXX";
        r.work_dir = ::mkdtemp(tmpl);
        if (!std::getenv("QV_KEEP_E2E"))
            r.owner = std::shared_ptr<void>(nullptr, [d = r.work_dir](void*) {
                std::error_code ec;
                fs::remove_all(d, ec);
            });
    } else {
        r.work_dir = opt.work_dir;
    }
    fs::path dir(r.work_dir);
    if (opt.data_files && fs::exists(QV_DATA_DIR))
        for (auto& e : fs::directory_iterator(QV_DATA_DIR))
            if (e.is_regular_file())
                fs::copy_file(e.path(), dir / e.path().filename(),
                              fs::copy_options::overwrite_existing);
    for (auto& [name, text] : opt.files) std::ofstream(dir / name, std::ios::binary) << text;
    std::ofstream(dir / ".script") << script;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        if (s.rfind("QV_", 0) == 0) continue;  // the run sees only the settings it is given
        env.push_back(s);
    }
    if (opt.scripted) {
        env.push_back("QV_SCRIPT=" + (dir / ".script").string());
        env.push_back("QV_SCRIPT_OUT=" + (dir / ".dumps").string());
    }
    for (auto& [k, v] : opt.env) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / ".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / ".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, r.work_dir.c_str());
    std::vector<std::string> args{QVTEST_BINARY};
    args.insert(args.end(), opt.args.begin(), opt.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, QVTEST_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << QVTEST_BINARY;
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = file_text(dir / ".stdout");
    r.err = file_text(dir / ".stderr");
    r.dumps = plat::read_dump_file((dir / ".dumps").string());
    return r;
}

}  // namespace qvt
