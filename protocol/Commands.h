/*
 * Defines each command text once as an inline constexpr char array, so every file that includes
 * the header shares one object per name and the text can be passed wherever a C string or
 * std::string is expected. The names are grouped by topic; most reply texts add a "response-"
 * prefix to a request text, while a few are spelled otherwise and must be used exactly as written
 * here.
 */
#pragma once
// The "cmd" texts of every message on the wire, from peers and from the
// server, so that the server and its clients spell them once.

namespace wire {

// Built into the message server.
inline constexpr char kRegister[] = "register";
// Each text is the exact value of a frame's "cmd", so changing one changes what goes on the wire,
// and every peer must change with it.
inline constexpr char kForwardData[] = "forward-data";
inline constexpr char kHeartbeat[] = "heartbeat";
// The added reply of a refused command that has no error reply of its own.
inline constexpr char kResponseRefused[] = "response-refused";

// Log-in and presence.
inline constexpr char kManagerLogin[] = "manager-login";
inline constexpr char kResponseManagerLogin[] = "response-manager-login";
inline constexpr char kManagerLogout[] = "manager-logout";
inline constexpr char kEndpointLogin[] = "endpoint-login";
inline constexpr char kNotifyConnected[] = "notify-connected";
inline constexpr char kNotifyDisconnected[] = "notify-disconnected";
inline constexpr char kForwardDataToManager[] = "forward-data-to-manager";
inline constexpr char kUpdateInformation[] = "update-information";

// Endpoints and groups.
inline constexpr char kQueryEndpoints[] = "query-endpoints";
inline constexpr char kResponseQueryEndpoints[] = "response-query-endpoints";
inline constexpr char kRemoveEndpoints[] = "remove-endpoints";
inline constexpr char kQueryGroups[] = "query-groups";
inline constexpr char kResponseQueryGroups[] = "response-query-groups";
inline constexpr char kAddMemberToGroup[] = "add-member-to-group";
inline constexpr char kDelMemberFromGroup[] = "del-member-from-group";
inline constexpr char kAddGroup[] = "add-group";
inline constexpr char kDelGroup[] = "del-group";
inline constexpr char kUpdateGroup[] = "update-group";
inline constexpr char kClearGroups[] = "clear-groups";

// Accounts.
inline constexpr char kQueryAccount[] = "query-account";
// Named without the "query-" part that kQueryAccount carries.
inline constexpr char kResponseAccount[] = "response-account";
inline constexpr char kAppendAccount[] = "append-account";
// Spelled with an "rsp-" prefix rather than the "response-" used by the other replies.
inline constexpr char kRspAppendAccount[] = "rsp-append-account";
inline constexpr char kRemoveAccount[] = "remove-account";
inline constexpr char kModifyAccount[] = "modify-account";
inline constexpr char kChangePassword[] = "change-password";
inline constexpr char kResponseChangePassword[] = "response-change-password";

// File upload.
inline constexpr char kUploadFileStart[] = "upload-file-start";
inline constexpr char kUploadFileData[] = "upload-file-data";
inline constexpr char kUploadFileTerminate[] = "upload-file-terminate";
inline constexpr char kUploadFileEnd[] = "upload-file-end";
// The only text here that ends in "-response" instead of starting with "response-".
inline constexpr char kUploadFileResponse[] = "upload-file-response";

// Uploaded files, added for the browser console.
inline constexpr char kQueryFiles[] = "query-files";
inline constexpr char kResponseQueryFiles[] = "response-query-files";
inline constexpr char kDeleteFile[] = "delete-file";
inline constexpr char kResponseDeleteFile[] = "response-delete-file";

// Schedules and notices.
inline constexpr char kAddSchedule[] = "add-schedule";
inline constexpr char kResponseAddSchedule[] = "response-add-schedule";
inline constexpr char kQuerySchedule[] = "query-schedule";
inline constexpr char kResponseQuerySchedule[] = "response-query-schedule";
inline constexpr char kDeleteSchedule[] = "delete-schedule";
inline constexpr char kResponseDeleteSchedule[] = "response-delete-schedule";
inline constexpr char kStopSchedule[] = "stop-schedule";
inline constexpr char kUpdateScheduleState[] = "update-schedule-state";
inline constexpr char kDoSchedule[] = "do-schedule";
// kDoSchedule and kAudioFrameData have no reply text among these constants.
inline constexpr char kAudioFrameData[] = "audio-frame-data";
inline constexpr char kStopNotice[] = "stop-notice";
inline constexpr char kQueryNotice[] = "query-notice";
inline constexpr char kResponseQueryNotice[] = "response-query-notice";

}  // namespace wire
