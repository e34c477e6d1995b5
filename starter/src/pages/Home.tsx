import { MessageSquare, Palette, Rocket } from "lucide-react";
import { useEffect, useState } from "react";
import { Page, Section } from "@/components/Page";
import { Badge } from "@/components/ui/badge";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";

const STEPS = [
  {
    icon: MessageSquare,
    title: "AI에게 말로 부탁하기",
    text: "오른쪽 채팅에 만들고 싶은 화면을 설명해 보세요. 예: “할 일 목록을 만들어 줘”",
  },
  {
    icon: Palette,
    title: "미리보기로 확인하기",
    text: "바뀐 화면이 미리보기에 바로 나타나요. 마음에 들 때까지 고쳐 달라고 해 보세요.",
  },
  {
    icon: Rocket,
    title: "완성하면 배포하기",
    text: "다 만들었다면 배포 버튼으로 반 친구들에게 앱을 보여 줄 수 있어요.",
  },
];

export default function Home() {
  const [greeting, setGreeting] = useState<string | null>(null);

  useEffect(() => {
    fetch(`${import.meta.env.BASE_URL}api/hello`)
      .then((r) => r.json())
      .then((d: { message?: string }) => setGreeting(d.message ?? null))
      .catch(() => setGreeting(null));
  }, []);

  return (
    <Page
      title={__VORNIX_TITLE__}
      description="새 앱이 준비됐어요. 아래 순서대로 시작해 보세요."
      actions={greeting ? <Badge variant="secondary">서버: {greeting}</Badge> : null}
    >
      <Section title="시작하기">
        <div className="grid gap-4 sm:grid-cols-3">
          {STEPS.map((s) => (
            <Card key={s.title}>
              <CardHeader>
                <s.icon className="size-6 text-primary" />
                <CardTitle>{s.title}</CardTitle>
                <CardDescription>{s.text}</CardDescription>
              </CardHeader>
              <CardContent />
            </Card>
          ))}
        </div>
      </Section>
    </Page>
  );
}
