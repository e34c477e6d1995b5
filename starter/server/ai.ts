// The app's model client. Vornix runs a local AI endpoint and hands its address to the app in
// VORNIX_AI_URL (and a key in VORNIX_AI_KEY). Use it from server code only, never from the page.
// Leave this file as it is: Vornix keeps it up to date.

export type ChatMessage = {
  role: "system" | "user" | "assistant";
  content: string;
};

export type ChatOptions = {
  temperature?: number;
  maxTokens?: number;
  signal?: AbortSignal;
};

function endpoint(): string {
  const url = process.env.VORNIX_AI_URL;
  if (!url) throw new Error("VORNIX_AI_URL is not set: run the app from Vornix desktop.");
  return url.replace(/\/+$/, "") + "/chat/completions";
}

function headers(): Record<string, string> {
  const h: Record<string, string> = { "Content-Type": "application/json" };
  const key = process.env.VORNIX_AI_KEY;
  if (key) h.Authorization = `Bearer ${key}`;
  return h;
}

async function post(messages: ChatMessage[], stream: boolean, options: ChatOptions): Promise<Response> {
  const res = await fetch(endpoint(), {
    method: "POST",
    headers: headers(),
    signal: options.signal,
    body: JSON.stringify({
      model: "default",
      messages,
      stream,
      ...(options.temperature !== undefined ? { temperature: options.temperature } : {}),
      ...(options.maxTokens !== undefined ? { max_tokens: options.maxTokens } : {}),
    }),
  });
  if (!res.ok) {
    const text = await res.text().catch(() => "");
    throw new Error(`AI request failed (${res.status}): ${text.slice(0, 500)}`);
  }
  return res;
}

// One answer as text.
export async function chat(messages: ChatMessage[], options: ChatOptions = {}): Promise<string> {
  const res = await post(messages, false, options);
  const data = (await res.json()) as { choices?: { message?: { content?: string } }[] };
  return data.choices?.[0]?.message?.content ?? "";
}

// The answer piece by piece, as the model writes it.
export async function* chatStream(messages: ChatMessage[], options: ChatOptions = {}): AsyncGenerator<string> {
  const res = await post(messages, true, options);
  if (!res.body) return;
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let nl: number;
    while ((nl = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, nl).trim();
      buffer = buffer.slice(nl + 1);
      if (!line.startsWith("data:")) continue;
      const data = line.slice(5).trim();
      if (data === "[DONE]") return;
      try {
        const chunk = JSON.parse(data) as { choices?: { delta?: { content?: string } }[] };
        const piece = chunk.choices?.[0]?.delta?.content;
        if (piece) yield piece;
      } catch {
        // a partial or foreign line: skip it
      }
    }
  }
}
