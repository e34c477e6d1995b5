// An error's text for the page, whether a bridge error text or a thrown Error.
export const errorText = (e) => (typeof e === "string" ? e : e && e.message ? e.message : String(e));
