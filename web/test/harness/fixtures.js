// Records shared by the page tests.
export const PROJECT = {
  id: "p1",
  name: "우리 반 정원",
  server: "https://vornix.example",
  activity: { id: "a1", name: "꽃 지도" },
  view: "workspace",
};
