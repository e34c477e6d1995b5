// The chat card's fixed texts: errors, modes, placeholders, the empty log, the queue, undo, thinking.

export const TEXTS = {
  placeholderStart: "메시지를 입력하세요...",
  undoTip: "AI의 마지막 변경 되돌리기",
  modeLocked: "AI가 작업하는 동안에는 바꿀 수 없어요",
  queuedNotice: "지금 하는 작업의 다음 단계부터 반영돼요.",
  heldBubble: "대기 · 팀에 연결되면 보내요",
  connectingPlaceholder: "팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요",
  questionHint: "또는 아래에 직접 답을 적어 보내세요.",
  questionSubmit: "선택한 것으로 답하기",
  checkpointNotice: "대화가 길어져 앞부분은 요약해 두었어요.",
  noPicture: "미리보기에 앱이 보이지 않아 사진을 찍지 못했어요",
};

export const MODES = ["off", "plan", "build"];
export const MODE_LABELS = { off: "Off", plan: "Plan", build: "Build" };

const MODE_TEXTS = {
  solo: {
    tip: {
      off: "Off: AI를 부르지 않고 메모만 남겨요",
      plan: "Plan: AI가 코드를 읽고 계획만 세워요 (파일은 바꾸지 않아요)",
      build: "Build: AI가 파일을 고치고 명령을 실행해요",
    },
    hint: { off: "대화/메모만 남겨요 · AI 꺼짐", plan: "읽고 계획만 세워요", build: "파일을 고치고 실행해요" },
  },
  team: {
    tip: {
      off: "Off: AI를 부르지 않고 팀원들과 대화만 나눠요",
      plan: "Plan: 리더의 AI가 팀 코드를 읽고 계획만 세워요 (코드는 그대로예요)",
      build: "Build: 리더의 AI가 팀 코드를 고쳐요",
    },
    hint: { off: "팀원들과 대화해요 · AI 꺼짐", plan: "읽고 계획만 세워요", build: "리더의 AI가 고쳐요" },
  },
};

export function modeTip(mode, team) {
  return MODE_TEXTS[team ? "team" : "solo"].tip[mode];
}

export function modeHint(mode, team) {
  return MODE_TEXTS[team ? "team" : "solo"].hint[mode];
}

// connection: "solo", "connecting" or "team"; role: "leader", "follower" or other; leader: a name.
export function placeholderText(mode, { connection = "solo", role = null, leader = null } = {}) {
  if (connection === "connecting") return TEXTS.connectingPlaceholder;
  if (connection === "team") {
    if (mode === "off") return "팀원들에게 메시지를 보내세요 (AI는 부르지 않아요)...";
    if (mode === "plan") return "무엇을 계획할까요? · 리더의 AI가 계획만 세워요 (코드는 그대로)";
    if (role === "leader") return "팀 작업을 요청하세요 · 내 노트북의 AI가 차례대로 처리해요";
    if (role === "follower") return `요청하면 리더(${leader || "팀원"})의 노트북에서 AI가 처리해요`;
    return "팀 작업을 요청하세요";
  }
  if (mode === "off") return "메모를 남기세요 (AI는 부르지 않아요)...";
  if (mode === "plan") return "무엇을 계획할까요? · 파일은 바꾸지 않아요";
  return "메시지를 입력하세요...";
}

// The empty log's text by mode; activity is the activity's name.
export function emptyLogText(mode, activity) {
  const name = activity ? activity : "이 활동";
  if (mode === "off")
    return "Off 모드예요. 여기서는 AI를 부르지 않고 대화나 메모만 남겨요. AI에게 작업을 맡기려면 Build나 Plan으로 바꿔 주세요.";
  if (mode === "plan")
    return `Plan 모드예요. AI가 "${name}"의 코드와 미리보기를 살펴보고 계획만 세워요 (파일은 바꾸지 않아요). 계획이 마음에 들면 Build로 바꾸고 "진행해"라고 하세요.`;
  return `"${name}"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.`;
}

// The queue indicator: null when hidden.
export function queueText(waiting) {
  if (waiting === null || waiting === undefined) return null;
  return waiting > 0 ? `AI 대기 중 · 앞에 ${waiting}건` : "AI 대기 중";
}

export function errorEventText(status, text) {
  const t = text === undefined || text === null ? "" : String(text);
  if (status === 401) return "AI를 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.";
  if (status === 503) return `AI가 지금 바빠요. 잠시 후 다시 보내 주세요. (${t})`;
  return `AI 응답을 받지 못했어요: ${t === "" ? `HTTP ${status}` : t}`;
}

export const sendFailedText = (error) => `AI에 보내지 못했어요: ${error}`;
export const undoDoneText = (n) => `AI의 마지막 변경을 되돌렸어요 (파일 ${n}개). 다음 메시지에 그 사실을 알려 주면 AI도 알아요.`;
export const undoFailedText = (error) => `되돌리지 못했어요: ${error}`;

export function thinkingLabel(entry) {
  if (entry.running) return "생각 중";
  return entry.seconds ? `${entry.seconds}초 동안 생각함` : "생각함";
}

// Whole seconds since start, rounded, at least 1.
export function thinkingSeconds(start, now) {
  return Math.max(1, Math.round((now - start) / 1000));
}
