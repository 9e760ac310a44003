#pragma once
#include <cstddef>
#include <cstdint>

// Message types and fixed sizes of the console dialect, named once for the library and the
// simulator. A type byte starts every message after the login; sizes include it.
namespace wire {

// Viewer to BMC.
enum ClientType : uint8_t {
    kUpdateRequest = 3,  // incremental, x, y, width, height
    kKeyEvent = 4,       // down flag and USB usage
    kPointerEvent = 5,   // buttons and position, or an encrypted block
    kMouseSync = 7,
    kMouseReset = 8,
    kScreenPosition = 21,
    kKeepAliveAnswer = 22,
    kCalibration = 23,
    kCursorPositionRequest = 25,
    kPowerAction = 26,
    kVideoSettings = 50,  // quality level and sub-sampling mode
    kKeyboardInfoRequest = 53,
    kPointerType = 54,  // event encryption and mouse mode
    kMouseInfoRequest = 55,
    kPrivilegeRequest = 56,
    kMouseHotPlug = 58,
    kQos = 59,
    kLanguageRequest = 60,
    kLanguageSet = 61,
};

// BMC to viewer.
enum ServerType : uint8_t {
    kFramebufferUpdate = 0,
    kCursorShape = 4,  // cursor position and pattern
    kKeepAlive = 22,
    kKeyboardInfo = 53,  // followed by the mouse information
    kMouseInfo = 55,
    kPrivilegeReport = 57,
    kLanguageReport = 60,
    kLastServerType = 60,  // a larger type byte ends the dispatch at once
};

constexpr size_t kUpdateRequestBytes = 10;
constexpr size_t kInputEventBytes = 18;    // key and pointer events
constexpr size_t kUpdateHeaderBytes = 24;  // type through payload length, as recorded
constexpr size_t kPrivilegeRequestData = 64;
constexpr size_t kPrivilegeReportData = 256;
constexpr size_t kViewerConfigBytes = 4;
constexpr size_t kCredentialBytes = 24;  // user name and password, each
constexpr size_t kChallengeBytes = 24;

// Power actions of kPowerAction.
enum PowerAction : uint8_t { kPowerOff = 0, kPowerOn = 1, kPowerReset = 2, kPowerSoftOff = 3 };

}  // namespace wire
