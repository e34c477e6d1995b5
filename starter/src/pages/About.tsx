import { Page, Section } from "@/components/Page";
import { Card, CardContent } from "@/components/ui/card";

export default function About() {
  return (
    <Page title="소개" description="이 앱이 무엇인지 적어 보세요." width="narrow">
      <Section>
        <Card>
          <CardContent className="space-y-2 leading-relaxed">
            <p>이 앱은 React와 Vite로 만든 화면, Hono로 만든 서버, SQLite 데이터베이스로 이루어져 있어요.</p>
            <p>AI에게 부탁해서 이 페이지에 앱을 만든 사람과 앱의 목적을 적어 보세요.</p>
          </CardContent>
        </Card>
      </Section>
    </Page>
  );
}
