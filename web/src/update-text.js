// Texts of the updater's part of the bar.

// The notice for a report of a check the student asked for (not "ready").
export function updateNoticeText(status, version, message) {
  switch (status) {
    case "checking":
      return "업데이트 확인 중…";
    case "uptodate":
      return `최신 버전이에요 (v${version ?? ""})`;
    case "downloading":
      return `v${version ?? ""} 받는 중… 받으면 "다시 시작" 버튼이 나와요`;
    default:
      return "업데이트 확인 실패: " + (message ?? "");
  }
}

// Reports whose notice is cleared after a while: "uptodate" and every failure.
export function noticeClears(status) {
  return status !== "checking" && status !== "downloading";
}

export const UPDATE_CLEAR_MS = 6000;

export function updateButtonText(version) {
  return `v${version} 업데이트 · 다시 시작`;
}

export function updateButtonTitle(version) {
  return `Vornix ${version}이 준비됐어요. 다시 시작하면 적용돼요 (작업 폴더는 그대로예요). 그냥 두면 앱을 닫을 때 적용돼요.`;
}
