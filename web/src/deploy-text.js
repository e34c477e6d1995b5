// The deploy bar's texts and what it shows for one folder, as pure functions of its state.
export const DONE_MS = 3000;
export const REFRESH_MS = 60000;
export const COPIED_MS = 1500;
export const NO_APP_LINK = "This folder was made before the app template: your files move to old-files-…/";

export function stepLabel(step) {
  return step === "upload" ? "Pushing…" : "Building…";
}

// How long ago an ISO time was, for the bar; empty without a time.
export function ageText(deployedAt, now) {
  if (!deployedAt) return "";
  const at = Date.parse(deployedAt);
  if (Number.isNaN(at)) return "";
  const minutes = Math.round((now - at) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)}h ago`;
  if (minutes < 10080) return `${Math.round(minutes / 1440)}d ago`;
  return new Date(at).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

// The first line of an error and its last three other lines.
export function errorSummary(error) {
  const lines = String(error)
    .split(/\r?\n/)
    .filter((l) => l.trim() !== "");
  if (lines.length === 0) return "";
  return [lines[0], ...lines.slice(1).slice(-3)].join(" · ");
}

export function withoutScheme(url) {
  return String(url).replace(/^https?:\/\//, "");
}

// Everything the bar and the button show for a folder's view at `now`.
export function deployModel(view, now) {
  const status = view.status;
  const app = status?.app ?? null;
  const error = view.error ? view.error : null;
  const running = view.step != null;
  const done = !running && !error && view.doneUntil > now;
  const noApp = status != null && status.isApp === false && !error;

  let title;
  if (status && status.isApp === false) {
    title = "This folder has no app to deploy (no package.json with a build script)";
  }
  else if (status && status.canDeploy === false) title = "Join a team in this project to deploy";
  else if (app?.live) title = "Build this version and replace the one on the class site";
  else title = "Build the app and put it on the class site";
  const button = {
    hidden: status == null,
    disabled: running || done || status?.canDeploy === false || status?.isApp === false,
    busy: running,
    done,
    label: running ? stepLabel(view.step) : done ? "Deployed" : "Deploy",
    title,
  };

  let className = "deploy-bar";
  if (error) className += " failed";
  else if (app?.disabled) className += " off";
  else if (noApp) className += " none";
  else if (done) className += " fresh";
  const bar = {
    hidden: !(error || app?.live || app?.disabled || noApp),
    className,
    copyHidden: Boolean(error) || !app,
    galleryHidden: Boolean(error) || !app?.gallery,
    galleryTitle: app?.gallery?.classTag
      ? "Open the class gallery (#" + app.gallery.classTag + ")"
      : "Open in the gallery",
    adoptHidden: !noApp,
    state: null,
    when: "",
    linkText: null,
    linkTitle: null,
  };
  if (noApp) {
    bar.state = "No app yet";
    bar.linkText = NO_APP_LINK;
    bar.linkTitle = "";
    bar.copyHidden = true;
    bar.galleryHidden = true;
  } else if (error) {
    bar.state = "Not deployed";
    bar.linkText = errorSummary(error);
    bar.linkTitle = error;
  } else if (app) {
    bar.state = app.disabled ? "Off" : "Live";
    bar.when = app.disabled ? "turned off by a teacher" : ageText(app.deployedAt, now);
    bar.linkText = withoutScheme(app.url);
    bar.linkTitle = "Open " + app.url;
  }
  return { button, bar };
}
