// The deploy bar in the preview card's header: the deploy button, the app's state on the class
// site, and the adoption of the app template for folders made before it. One view per folder,
// kept for the life of the page, so a deploy finishes in its own view whatever is shown.
import { invoke, listen } from "./bridge.js";
import { setProp, setText } from "./dom.js";
import { icon } from "./icons.js";
import { COPIED_MS, DONE_MS, REFRESH_MS, deployModel } from "./deploy-text.js";

const $ = (id) => document.getElementById(id);

const views = new Map();
let current = null;
let capture = () => Promise.resolve(null);
let copiedTimer = null;

function viewOf(dir) {
  let view = views.get(dir);
  if (!view) {
    view = { status: null, step: null, error: null, asked: false, doneUntil: 0 };
    views.set(dir, view);
  }
  return view;
}

const isCurrent = (target) => current !== null && current.dir === target.dir;
const rejection = (e, fallback) => {
  const text = e instanceof Error ? e.message : e == null ? "" : String(e);
  // An empty text would hide the failure: every rejection shows as one.
  return text || fallback;
};

function render() {
  const button = $("deploy");
  const bar = $("deploy-bar");
  if (!button || !bar) return;
  if (!current) {
    setProp(button, "hidden", true);
    setProp(bar, "hidden", true);
    return;
  }
  const { button: b, bar: m } = deployModel(viewOf(current.dir), Date.now());
  setProp(button, "hidden", b.hidden);
  setProp(button, "disabled", b.disabled);
  button.classList.toggle("busy", b.busy);
  button.classList.toggle("done", b.done);
  setText($("deploy-text"), b.label);
  setProp(button, "title", b.title);

  setProp(bar, "hidden", m.hidden);
  if (bar.className !== m.className) bar.className = m.className;
  setProp($("deploy-copy"), "hidden", m.copyHidden);
  const gallery = $("deploy-gallery");
  setProp(gallery, "hidden", m.galleryHidden);
  setProp(gallery, "title", m.galleryTitle);
  setProp($("deploy-adopt"), "hidden", m.adoptHidden);
  setText($("deploy-when"), m.when);
  if (m.state !== null) {
    setText($("deploy-state"), m.state);
    setText($("deploy-link-text"), m.linkText);
    setProp($("deploy-link"), "title", m.linkTitle);
  }
}

export async function refreshDeployStatus(target) {
  if (!target) return;
  const view = viewOf(target.dir);
  view.asked = true;
  try {
    view.status = await invoke("app_status", {
      dir: target.dir,
      projectId: target.projectId,
      activityId: target.activityId,
    });
  } catch {
    view.status = null;
  }
  if (isCurrent(target)) render();
}

export function selectDeployTarget(target) {
  current = target || null;
  if (current && !viewOf(current.dir).asked) refreshDeployStatus(current);
  render();
}

async function onDeployClick() {
  const target = current;
  if (!target) return;
  const view = viewOf(target.dir);
  if (view.step) return;
  view.step = "shot";
  view.error = null;
  render();
  let thumbnail = null;
  try {
    thumbnail = (await capture(target.dir)) ?? null;
  } catch {
    thumbnail = null;
  }
  view.step = "prepare";
  if (isCurrent(target)) render();
  try {
    const app = await invoke("app_deploy", {
      dir: target.dir,
      projectId: target.projectId,
      activityId: target.activityId,
      thumbnail,
    });
    view.status = { app, canDeploy: true, isApp: true };
    view.doneUntil = Date.now() + DONE_MS;
    setTimeout(() => {
      if (isCurrent(target)) render();
    }, DONE_MS + 50);
  } catch (e) {
    view.error = rejection(e, "Deploy failed");
  }
  view.step = null;
  if (isCurrent(target)) render();
}

function onDeployEvent(payload) {
  const view = payload && views.get(payload.dir);
  if (!view || !view.step) return;
  view.step = payload.step;
  if (current && current.dir === payload.dir) render();
}

function currentApp() {
  if (!current) return null;
  const view = viewOf(current.dir);
  return view.error ? null : (view.status?.app ?? null);
}

function onLinkClick() {
  const app = currentApp();
  if (app) invoke("open_link", { url: app.url }).catch(() => {});
}

function onGalleryClick() {
  const gallery = currentApp()?.gallery;
  if (gallery) invoke("open_link", { url: gallery.classUrl || gallery.itemUrl }).catch(() => {});
}

async function onCopyClick() {
  const app = current && viewOf(current.dir).status?.app;
  if (!app) return;
  const copy = $("deploy-copy");
  try {
    await navigator.clipboard.writeText(app.url);
  } catch {
    return;
  }
  copy.classList.add("copied");
  copy.title = "Copied";
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    copy.classList.remove("copied");
    copy.title = "Copy link";
  }, COPIED_MS);
}

async function onAdoptClick() {
  const target = current;
  if (!target) return;
  const button = $("deploy-adopt");
  const view = viewOf(target.dir);
  button.disabled = true;
  try {
    const folder = await invoke("app_adopt_starter", {
      dir: target.dir,
      activityId: target.activityId,
      title: target.title,
    });
    view.error = null;
    invoke("dev_ensure", { dir: target.dir }).catch(() => {});
    $("deploy-link").title = "Your earlier files are in " + folder + "/";
  } catch (e) {
    view.error = rejection(e, "Adoption failed");
  }
  button.disabled = false;
  await refreshDeployStatus(target);
}

function onTick() {
  if (!current) return;
  if (document.visibilityState === "visible" && !viewOf(current.dir).step) refreshDeployStatus(current);
  else render();
}

// capturePicture(dir): a promise of an image data URL, or of null when there is no picture.
export function initDeployBar(capturePicture) {
  if (typeof capturePicture === "function") capture = capturePicture;
  const button = $("deploy");
  if (!button) return;
  const idle = icon("rocket");
  idle.classList.add("deploy-idle");
  const busy = icon("loader");
  busy.classList.add("deploy-busy");
  const done = icon("check");
  done.classList.add("deploy-done");
  button.prepend(idle, busy, done);
  $("deploy-link").append(icon("arrow-up-right"));
  $("deploy-copy").prepend(icon("copy"));
  $("deploy-gallery").prepend(icon("images"));
  $("deploy-adopt").prepend(icon("layout-template"));
  button.addEventListener("click", onDeployClick);
  $("deploy-link").addEventListener("click", onLinkClick);
  $("deploy-gallery").addEventListener("click", onGalleryClick);
  $("deploy-copy").addEventListener("click", onCopyClick);
  $("deploy-adopt").addEventListener("click", onAdoptClick);
  listen("deploy", onDeployEvent);
  setInterval(onTick, REFRESH_MS);
  render();
}
