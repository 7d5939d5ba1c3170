// A site's history: a real PostgreSQL server, started by the test in its own folder with its
// socket there and no TCP port, and stopped at the end.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "history/history_support.h"
#include "history/old_history.h"
#include "records/history_database.h"

namespace vantor::test {
namespace {

constexpr int kLineStations = 8;

class SiteServer {
  public:
    explicit SiteServer(const TempDir& dir) : folder_(dir.Path("site")) {
        if (::access(VANTOR_POSTGRES_BIN "/initdb", X_OK) != 0) {
            skip_ = "PostgreSQL 15 is not installed (" VANTOR_POSTGRES_BIN
                    "): scripts/install-deps.sh installs it";
            return;
        }
        ::mkdir(folder_.c_str(), 0700);
        // initdb and the server refuse to run as root: then they run as PostgreSQL's own user.
        if (::geteuid() == 0) {
            const passwd* owner = ::getpwnam("postgres");
            if (owner == nullptr) {
                owner = ::getpwnam("nobody");
            }
            as_user_ = std::string("runuser -u ") + owner->pw_name + " -- ";
            ::chown(folder_.c_str(), owner->pw_uid, owner->pw_gid);
            ::chmod(dir.Path("").c_str(), 0711);
        }
        started_ = Shell(VANTOR_POSTGRES_BIN "/initdb -D " + folder_ +
                         "/data -U vantor --auth=trust --no-sync") &&
                   Start();
    }
    ~SiteServer() { Stop(); }
    SiteServer(const SiteServer&) = delete;
    SiteServer& operator=(const SiteServer&) = delete;

    bool Start() {
        running_ = Shell(VANTOR_POSTGRES_BIN "/pg_ctl -D " + folder_ + "/data -l " + folder_ +
                         "/log -w -t 60 -o \"-k " + folder_ +
                         " -c listen_addresses='' -c fsync=off\" start");
        return running_;
    }
    void Stop() {
        if (running_) {
            Shell(VANTOR_POSTGRES_BIN "/pg_ctl -D " + folder_ + "/data -w -m fast stop");
            running_ = false;
        }
    }
    std::string Url() const { return "postgresql:///postgres?host=" + folder_ + "&user=vantor"; }
    const std::string& SkipReason() const { return skip_; }
    bool Started() const { return started_; }

  private:
    bool Shell(const std::string& command) const {
        return std::system((as_user_ + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string folder_;
    std::string as_user_;
    std::string skip_;
    bool started_ = false;
    bool running_ = false;
};

#define START_SITE(server)                     \
    if (!(server).SkipReason().empty()) {      \
        GTEST_SKIP() << (server).SkipReason(); \
    }                                          \
    ASSERT_TRUE((server).Started()) << "PostgreSQL did not start"

TEST(SiteHistory, EveryRunReachesTheSiteOnce) {
    TempDir dir;
    KeepStationHistoryIn(dir);
    SiteServer site(dir);
    START_SITE(site);
    ::setenv("VANTOR_HISTORY", site.Url().c_str(), 1);
    const std::string image = OneImage(dir);
    const std::string sha256 = ImageSha256(image);
    for (int run = 0; run < 3; ++run) {
        const CliRun single = RunCli(
            {"download", image, "--port", "sim", "--skip-seeking", "--virtual-time", "--quiet"});
        EXPECT_EQ(single.status, 0);
        EXPECT_EQ(single.err, "");
    }
    EXPECT_EQ(RunCli(LineOf(image, kLineStations, {"--quiet"})).status, 0);

    const auto runs = Listed({"--image-sha256", sha256});
    ASSERT_EQ(runs.size(), 3U + kLineStations);
    for (const JsonObject& run : runs) {
        EXPECT_EQ(StringField(run, "origin"), "direct");
        EXPECT_EQ(run["images"][0]["sha256"], sha256);
    }
    // The station keeps its own copy of each.
    EXPECT_EQ(Listed({"--history", dir.Path("data/vantor/history.sqlite")}).size(),
              3U + kLineStations);
    const CliRun stats = RunCli({"history", "stats", "--json"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    const auto rows = ParseJsonLines(stats.out);
    ASSERT_EQ(rows.size(), 1U + kLineStations + 1U);
    EXPECT_EQ(rows.back()["runs"], 3 + kLineStations);
}

TEST(SiteHistory, ALineWhileTheSiteIsDownIsForwardedOnceWhenItIsBack) {
    TempDir dir;
    KeepStationHistoryIn(dir);
    SiteServer site(dir);
    START_SITE(site);
    const std::string url = site.Url();
    ::setenv("VANTOR_HISTORY", url.c_str(), 1);
    const std::string image = OneImage(dir);
    site.Stop();

    const CliRun line = RunCli(LineOf(image, kLineStations, {"--json"}));
    EXPECT_EQ(line.status, 0) << line.err;  // the flash goes on
    int queued = 0;
    for (const JsonObject& event : ParseJsonLines(line.out)) {
        if (StringField(event, "event") == "history") {
            EXPECT_FALSE(event["written"].get<bool>());
            queued += event["queued"].get<bool>() ? 1 : 0;
        }
    }
    EXPECT_EQ(queued, kLineStations);
    const CliRun unreachable = RunCli({"history", "sync"});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.out.find("8 still waiting"), std::string::npos) << unreachable.out;

    ASSERT_TRUE(site.Start());
    const CliRun synced = RunCli({"history", "sync"});
    EXPECT_EQ(synced.status, 0) << synced.err;
    EXPECT_NE(synced.out.find("forwarded 8 record(s)"), std::string::npos) << synced.out;
    EXPECT_NE(RunCli({"history", "sync"}).out.find("forwarded 0 record(s)"), std::string::npos);
    // A run after that goes straight to the site.
    EXPECT_EQ(RunCli({"identify", "--port", "sim", "--virtual-time", "--quiet"}).status, 0);

    std::map<std::string, int> origins;
    std::set<std::string> ids;
    for (const JsonObject& run : Listed({})) {
        ++origins[StringField(run, "origin")];
        ids.insert(StringField(run, "id"));
    }
    EXPECT_EQ(origins["forwarded"], kLineStations);
    EXPECT_EQ(origins["direct"], 1);
    EXPECT_EQ(ids.size(), kLineStations + 1U);
}

// The site's database answers "which firmware did unit S/N 12345 get?" as the station's file
// does: the unit's runs, with the operator and the order, found by the serial, and a line's
// stations each with the serial of its ports file line.
TEST(SiteHistory, TheUnitsSerialFindsItsRunsWithOperatorAndOrder) {
    TempDir dir;
    KeepStationHistoryIn(dir);
    SiteServer site(dir);
    START_SITE(site);
    ::setenv("VANTOR_HISTORY", site.Url().c_str(), 1);
    const std::string image = OneImage(dir);
    const std::string sha256 = ImageSha256(image);
    ASSERT_EQ(
        RunCli({"download", image, "--port", "sim", "--skip-seeking", "--virtual-time", "--quiet",
                "--unit-serial", "SN12345", "--operator", "Jane Doe", "--order", "WO-7"})
            .status,
        0);
    const std::string ports = dir.Write(
        "stations.txt", "sim:seed=1 --unit-serial SN2001\nsim:seed=2 --unit-serial SN2002\n");
    ASSERT_EQ(RunCli({"download", image, "--ports-from", ports, "--skip-seeking", "--virtual-time",
                      "--quiet", "--operator", "Max", "--order", "WO-8"})
                  .status,
              0);

    const auto unit = Listed({"--unit-serial", "SN12345"});
    ASSERT_EQ(unit.size(), 1u);
    EXPECT_EQ(StringField(unit[0], "operator"), "Jane Doe");
    EXPECT_EQ(StringField(unit[0], "order"), "WO-7");
    EXPECT_EQ(unit[0]["images"][0]["sent_sha256"], sha256);
    for (const char* serial : {"SN2001", "SN2002"}) {
        const auto station = Listed({"--unit-serial", serial});
        ASSERT_EQ(station.size(), 1u) << serial;
        EXPECT_EQ(StringField(station[0], "operator"), "Max");
        EXPECT_EQ(StringField(station[0], "order"), "WO-8");
    }
    EXPECT_EQ(Listed({"--order", "WO-8"}).size(), 2u);
    EXPECT_EQ(Listed({"--operator", "Jane Doe"}).size(), 1u);
}

// A site's database made by the earlier release keeps every run when this program's first run
// brings its schema up to date, and is found by the new run's serial afterwards.
TEST(SiteHistory, ADatabaseOfTheEarlierReleaseKeepsEveryRun) {
    TempDir dir;
    KeepStationHistoryIn(dir);
    SiteServer site(dir);
    START_SITE(site);
    {
        auto database = records::ConnectPostgresHistory(site.Url());
        ASSERT_TRUE(database) << database.reason();
        MakeOldHistory(**database, false);
    }
    ::setenv("VANTOR_HISTORY", site.Url().c_str(), 1);
    const auto before = Listed({});
    ASSERT_EQ(before.size(), OldRuns().size());
    ExpectOldRunsListed(before);
    EXPECT_TRUE(Listed({"--unit-serial", "SN1"}).empty());

    ASSERT_EQ(
        RunCli({"identify", "--port", "sim", "--virtual-time", "--quiet", "--unit-serial", "SN1"})
            .status,
        0);
    const auto after = Listed({});
    ASSERT_EQ(after.size(), OldRuns().size() + 1);
    ExpectOldRunsListed(after);
    ASSERT_EQ(Listed({"--unit-serial", "SN1"}).size(), 1u);

    // Its times are PostgreSQL's own now, compared as times and shown in UTC as before.
    auto database = records::ConnectPostgresHistory(site.Url());
    ASSERT_TRUE(database) << database.reason();
    std::vector<records::SqlRow> types;
    const Result<void> read = (*database)->Run(
        "SELECT column_name, data_type FROM information_schema.columns"
        " WHERE table_name = 'runs' AND column_name IN ('started', 'ended')",
        {}, &types);
    ASSERT_TRUE(read) << read.reason();
    ASSERT_EQ(types.size(), 2u);
    for (const records::SqlRow& type : types) {
        EXPECT_EQ(type[1], "timestamp with time zone") << type[0].value_or("");
    }
    EXPECT_EQ(Listed({"--since", "2026-12-07T08:05:00", "--until", "2026-12-07T08:10:00"}).size(),
              1u);
    const CliRun pruned = RunCli({"history", "prune", "--before", "2026-12-07T08:06:00"});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("pruned 2 run(s)"), std::string::npos) << pruned.out;
    EXPECT_EQ(Listed({}).size(), 2u);
}

TEST(SiteHistory, ThePasswordIsNeverShown) {
    TempDir dir;
    KeepStationHistoryIn(dir);
    // Nothing listens there: the run is kept for later, and says so without the password.
    const CliRun run = RunCli({"identify", "--port", "sim", "--virtual-time", "--quiet",
                               "--history", "postgresql://op:s3cret@127.0.0.1:1/site"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.err).size(), 1U) << run.err;
    EXPECT_NE(run.err.find("op:***@"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vantor::test
