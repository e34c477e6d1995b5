// The backups panel of the team view: lists what syncing saved of this laptop's own edits and
// exports one backup's files into a folder under ~/Vornix/backups.
import { invoke } from "./bridge.js";
import { errorText } from "./error-text.js";
import { logUiEvent } from "./frame.js";
import { icon } from "./icons.js";

const MAX_ROWS = 20;

function button(iconName, label, title) {
  const b = document.createElement("button");
  b.type = "button";
  b.title = title;
  b.append(icon(iconName));
  const text = document.createElement("span");
  text.textContent = label;
  b.append(text);
  return b;
}

function when(atMs) {
  return new Date(atMs).toLocaleString("ko-KR", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

// workspace: the open activity's record ({ info: { key, dir }, sendError }). team.note is the
// team note of the follower or the leader (the element "team-note" unless given); team.redraw
// redraws the team view after the send error changed.
export async function open_backups_panel(workspace, team = {}) {
  const note = team.note || document.getElementById("team-note");
  const redraw = team.redraw || (() => {});
  const { dir, key } = workspace.info;
  const failed = (prefix, e) => {
    workspace.sendError = prefix + errorText(e);
    redraw(workspace);
  };

  let entries;
  try {
    entries = await invoke("team_backups", { dir });
  } catch (e) {
    failed("백업 목록을 읽지 못했어요: ", e);
    return null;
  }

  const panel = document.createElement("div");
  panel.className = "team-backups";
  const first = document.createElement("div");
  first.className = "team-note-text";
  first.textContent = entries.length
    ? `동기화 전에 저장해 둔 내 수정본 ${entries.length}개예요. 꺼내면 ~/Vornix/backups 아래 폴더가 열려요.`
    : "저장된 수정본이 없어요. 팀 코드와 다르게 고친 게 있으면 동기화 직전에 자동으로 저장돼요.";
  panel.append(first);

  for (const entry of entries.slice(0, MAX_ROWS)) {
    const row = document.createElement("div");
    row.className = "team-backup-row";
    const text = document.createElement("span");
    text.textContent = `${when(entry.atMs)} · 파일 ${entry.files}개`;
    const exportButton = button("file-plus", "폴더로 꺼내기", "이 백업이 바꾼 파일들을 ~/Vornix/backups 아래 폴더에 써요");
    exportButton.addEventListener("click", async () => {
      try {
        const path = await invoke("team_backup_export", { dir, activityId: key, name: entry.name });
        logUiEvent("backup-export " + entry.name + " → " + path);
      } catch (e) {
        failed("백업을 꺼내지 못했어요: ", e);
      }
    });
    row.append(text, exportButton);
    panel.append(row);
  }

  const close = button("x", "닫기", "");
  close.addEventListener("click", () => panel.remove());
  panel.append(close);

  if (note) {
    for (const old of note.querySelectorAll(".team-backups")) old.remove();
    note.append(panel);
  }
  return panel;
}
