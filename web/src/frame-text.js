// Texts of the bar that depend on data from the program. Kept free of the DOM so they can be
// checked with plain node tests.

// Label of an opened project for the event log: "(start page)" when a link opened the start page.
export function projectLabel(project) {
  if (!project) return "(start page)";
  let label = project.name || project.id;
  if (project.activity) label += " › " + (project.activity.name || project.activity.id);
  return label;
}

// Text of the project chip for an open workspace.
export function chipText(info) {
  return (info.projectName || "프로젝트") + " › " + (info.activityName || "활동");
}

// Every kind of notice is red except the runtime progress and a download that is going well.
export function noticeIsError(kind, text) {
  if (kind === "runtime-busy") return false;
  if (kind === "download" && !text.startsWith("내려받지")) return false;
  return true;
}

// Status text of a download event, and whether it should clear itself later.
export function downloadNotice(state, name) {
  const suffix = name ? " · " + name : "";
  if (state === "started") return { text: "내려받는 중" + suffix, clears: false };
  if (state === "done") return { text: "다운로드 폴더에 저장했어요" + suffix, clears: true };
  return { text: "내려받지 못했어요" + suffix, clears: true };
}

// Tooltip of the version label once the runtimes are ready.
export function runtimeTooltip(info) {
  const m = (info && info.manifest) || {};
  let t = `Python ${m.python} · Node ${m.node} · uv ${m.uv}`;
  const secs = info && info.unpack_seconds;
  if (typeof secs === "number" && secs > 0) t += ` · 첫 실행 준비 ${secs.toFixed(1)}초`;
  return t;
}
