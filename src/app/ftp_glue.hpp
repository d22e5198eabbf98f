#pragma once
// The application's side of the FTP tab: the file dialogs it asked for (one shown at a time, the
// others waiting in order, so every downloaded file gets its own save dialog), the file-transfer
// results the tab has not seen yet (kept while another tab is shown), and the redraw request the
// workers hold, which stops working once the application is gone.
#include "app/file_dialog.hpp"
#include "protocol.hpp"
#include "util/waker.hpp"
#include "views/ftp_state.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

struct FtpGlue {
    // A downloaded file to save: dialog, then the write.
    struct SaveJob {
        std::string file_name;
        views::ftp::Bytes data;
        views::ftp::Receiver<views::ftp::SaveAnswer> answer;
    };
    // A local file to upload into `folder` on the vehicle: dialog, then the read.
    struct UploadJob {
        std::string folder;
        views::ftp::Receiver<views::ftp::UploadAnswer> answer;
    };
    // A parameter file to restore: dialog, then the read.
    struct RestoreJob {
        views::ftp::Receiver<views::ftp::RestoreAnswer> answer;
    };
    // The folder of a log batch.
    struct FolderJob {
        views::ftp::Receiver<views::ftp::FolderAnswer> answer;
    };
    using Job = std::variant<SaveJob, UploadJob, RestoreJob, FolderJob>;

    FtpGlue() = default;
    FtpGlue(const FtpGlue&) = delete;
    FtpGlue& operator=(const FtpGlue&) = delete;
    ~FtpGlue() {
        if (waker) waker->clear();
    }

    std::unique_ptr<file_dialog::FileDialogs> dialogs; // absent: every dialog fails
    std::deque<Job> waiting;
    std::optional<Job> shown;
    // Results of the link's FTP client the tab has not drawn yet, in arrival order.
    std::vector<protocol::FtpResultMsg> results;
    std::shared_ptr<util::Waker> waker = std::make_shared<util::Waker>();
};

} // namespace app
