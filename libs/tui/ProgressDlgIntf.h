#pragma once
// The progress dialog's operations, callable on the UI thread directly or from workers
// through ProxyProgressDlg_t. Each carries a fixed method number across threads.

#include <cstdint>
#include <string>

namespace tui {

// Control numbers of the progress dialog.
inline constexpr std::uint32_t kCancelButton = 2;  // "&Abort", "OK" once done
inline constexpr std::uint32_t kProgressBar = 5880;
inline constexpr std::uint32_t kBottomLine = 5881;  // the percentage text
inline constexpr std::uint32_t kTopLine = 5882;     // a line the owner chooses
inline constexpr std::uint32_t kMiddleLine = 5883;  // the phase text

// Method numbers of the cross-thread encoding.
enum class ProgressMethod_t : std::uint32_t {
    SetItemText = 0,
    SetPosition = 1,
    SetCaption = 2,
    HideBar = 3,
    StartAnimation = 4,
    StopAnimation = 5,
    LockCancel = 6,
    UnlockCancel = 7,
    HideCancel = 8,
    ShowCancel = 9,
    MarkDone = 10,
    Close = 11,
    ShowBar = 12,
};

class ProgressDlgIntf_t {
public:
    virtual ~ProgressDlgIntf_t() = default;
    virtual void SetItemText(std::uint32_t control, const std::string& text) = 0;
    virtual void SetPosition(std::uint32_t position) = 0;  // 0 to 100
    virtual void SetCaption(const std::string& text) = 0;
    virtual void ShowBar() = 0;
    virtual void HideBar() = 0;
    virtual void StartAnimation() = 0;
    virtual void StopAnimation() = 0;
    virtual void LockCancel() = 0;
    virtual void UnlockCancel() = 0;
    virtual void HideCancel() = 0;
    virtual void ShowCancel() = 0;
    virtual void MarkDone() = 0;
    virtual void Close() = 0;
};

}  // namespace tui
