// The demo's control for the offline page: asks the demo server to stop
// listening for a while, then loads the page again, which now cannot be
// reached.
"use strict";

document.getElementById("go-offline").addEventListener("click", async (event) => {
  event.target.disabled = true;
  try {
    const answer = await fetch("/__demo/offline?seconds=15", {method: "POST"});
    if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  } catch (error) {
    event.target.disabled = false;
    return;
  }
  location.reload();
});
