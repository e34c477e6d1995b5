// Composing the message sent for the text area's text and the chosen attachments.

const OUTPUT_TYPE_LABELS = { brainstorm: "브레인스토밍", document: "문서", design: "화면 설계" };

// The message for the text area's text and the chosen attachments ({from: "project", activityId,
// title, type} or {from: "file", name}).
export function composeMessage(text, attachments = []) {
  const trimmed = String(text).trim();
  if (attachments.length === 0) return trimmed;
  const outputs = attachments.filter((a) => a.from !== "file");
  const files = attachments.filter((a) => a.from === "file");
  const head =
    trimmed !== "" ? trimmed : outputs.length > 0 ? "가져온 자료를 읽고 지금 앱에 반영해 줘." : "연결한 파일을 읽고 지금 앱에 반영해 줘.";
  const lines = [];
  if (outputs.length > 0) {
    const list = outputs.map((o) => `「${o.title}」(${OUTPUT_TYPE_LABELS[o.type] ?? o.type})`).join(", ");
    lines.push(`📎 가져온 자료: ${list} — project_outputs로 읽어서 반영해 줘`);
  }
  if (files.length > 0) {
    const list = files.map((f) => `「${f.name}」`).join(", ");
    lines.push(`📎 연결한 파일: ${list} — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘`);
  }
  return `${head}\n\n${lines.join("\n")}`;
}
