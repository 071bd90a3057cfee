document.getElementById("root").textContent = "ready";
window.ranScript = true;
