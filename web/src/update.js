// The updater's part of the bar: the version label checks for an update when clicked, and the
// update button appears once a downloaded update is ready and installs it with a restart. Texts
// of checks the student asked for go to the bar's notice under the kind "update".
import { invoke, listen } from "./bridge.js";
import { notice } from "./frame.js";
import { icon } from "./icons.js";
import { UPDATE_CLEAR_MS, noticeClears, updateButtonText, updateButtonTitle, updateNoticeText } from "./update-text.js";

const $ = (id) => document.getElementById(id);

let clearTimer = null;

function onUpdateState(report) {
  const { status, version, message, manual } = report ?? {};
  const button = $("update");
  if (status !== "ready") button.hidden = true;
  $("version").disabled = status === "checking" || status === "downloading";
  if (clearTimer !== null) {
    clearTimeout(clearTimer);
    clearTimer = null;
  }
  if (manual === true && status !== "ready") {
    notice("update", updateNoticeText(status, version, message));
    if (noticeClears(status)) {
      clearTimer = setTimeout(() => {
        clearTimer = null;
        notice("update", null);
      }, UPDATE_CLEAR_MS);
    }
    return;
  }
  // A report of the schedule leaves the notice alone.
  if (status !== "ready") return;
  notice("update", null);
  const text = document.createElement("span");
  text.textContent = updateButtonText(version);
  button.replaceChildren(icon("download"), text);
  button.title = updateButtonTitle(version);
  button.disabled = false;
  button.hidden = false;
}

function onVersionClick() {
  if ($("version").disabled) return;
  invoke("update_check").catch((e) => notice("update", "업데이트 확인 실패: " + String(e)));
}

function onUpdateClick() {
  const button = $("update");
  if (button.disabled) return;
  button.disabled = true;
  const text = button.querySelector("span");
  if (text) text.textContent = "설치 중…";
  // A successful install never answers: the program restarts.
  invoke("update_install").catch((e) => {
    button.hidden = true;
    notice("update", "업데이트 실패: " + String(e));
  });
}

export function startUpdater() {
  listen("update-state", onUpdateState);
  $("version").addEventListener("click", onVersionClick);
  $("update").addEventListener("click", onUpdateClick);
}
