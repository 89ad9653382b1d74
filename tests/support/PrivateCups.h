#pragma once

#include "CaptureListener.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pb::test {

/// The queues a private print server starts with.
struct TPrivateCupsOptions {
    /// Raw queues (no driver), each sending to a capture listener of its own.
    std::vector<std::string> rawQueues { "RAW1" };
    /// Queues with the sample PostScript driver (drv:///sample.drv/generic.ppd), each sending to a
    /// capture listener of its own.
    std::vector<std::string> driverQueues { "PPD1" };
    /// The server's default destination ("" for none).
    std::string defaultQueue = "PPD1";
    /// Every request in the access log (RequestsLogged), not only the jobs' and the changes'.
    bool logRequests = false;
};

/// A print server of the test's own: cupsd in the foreground with its configuration, spool, logs
/// and unix socket in a private folder, run by whoever runs the tests (as root cupsd itself runs
/// filters and backends as lp). Queues are written into its configuration before it starts, so
/// that it is up in a few milliseconds. While it lives, CUPS_SERVER names its socket, HOME a
/// private folder of the process (no lpoptions of the user; emptied for each server) and
/// CUPS_SERVERROOT an empty folder of the process (no client.conf or lpoptions of the machine's
/// /etc/cups), LPDEST and PRINTER are unset; everything is
/// restored and removed at destruction. Spooled documents are kept (PreserveJobFiles). It never
/// touches the machine's own server or queues. Use from the main test thread.
class TPrivateCups {
public:
    explicit TPrivateCups(TPrivateCupsOptions options = {});
    ~TPrivateCups();
    TPrivateCups(const TPrivateCups&) = delete;
    TPrivateCups& operator=(const TPrivateCups&) = delete;

    const std::string& Socket() const { return m_socket; }
    const std::string& Root() const { return m_root; }
    /// The capture listener behind queue.
    TCaptureListener& Capture(const std::string& queue);
    /// The spooled file of a job's first document ("" when it cannot be read).
    std::string SpooledDocument(int jobId) const;
    /// The job's attributes as text (values of several joined by ","); empty when it is unknown.
    std::map<std::string, std::string> JobAttributes(int jobId) const;
    /// Waits until the job has ended; its final "job-state" ("completed", "canceled", "aborted"),
    /// "" when it has not ended within timeout.
    std::string WaitForJobEnd(int jobId, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    /// Runs an lp tool (lpadmin, lpstat, cancel ...) against this server; throws on failure.
    std::string RunTool(const std::vector<std::string>& argv) const;
    /// Makes destination ("queue" or "queue/instance") the user's default, as lpoptions -d does.
    void SetUserDefault(const std::string& destination);
    /// Adds a raw queue with a capture listener while the server runs.
    void AddRawQueue(const std::string& name);
    /// Stops the server, as a restart or an upgrade of its package does: clients find no server
    /// until StartServer; its queues, jobs and files stay.
    void StopServer();
    /// Starts the stopped server again with the queues it had.
    void StartServer();
    /// Stops the server's process (SIGSTOP): connections are accepted, no request is answered
    /// until Thaw.
    void Freeze();
    void Thaw();
    /// The operation of every request the server has logged so far, in order ("CUPS-Get-Printers",
    /// "Get-Printer-Attributes"; "-" for a plain HTTP request): with logRequests only. Waits until
    /// the log has stood still for 20 ms (at most 2 s), as each line follows its answer.
    std::vector<std::string> RequestsLogged() const;
    /// How long the server took from start to answering, in milliseconds.
    double StartMilliseconds() const { return m_startMs; }

private:
    void WriteConfiguration(const TPrivateCupsOptions& options);
    void Start();
    void Stop();
    /// Ends the server process and whatever it started.
    void EndServer();

    std::string m_root, m_socket, m_home;
    pid_t m_pid = -1;
    double m_startMs = 0;
    std::map<std::string, std::unique_ptr<TCaptureListener>> m_captures;
    std::map<std::string, std::string> m_savedEnvironment;
    std::vector<std::string> m_unsetEnvironment;
};

} // namespace pb::test
